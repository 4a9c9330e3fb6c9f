// The shared object is built with hidden symbols: the eight interface
// functions must still be reachable by name, as another program finds them,
// and nothing beyond the public headers may be exported (an internal symbol
// that leaks becomes an interface others can bind to, and can clash with
// theirs).
#include <gtest/gtest.h>

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

const std::string kLibrary = std::string(CANTORIX_BINARY_DIR) + "/libcantorix.so.2";

TEST(HotwordApiSymbols, TheEightFunctionsAreExported) {
  void* handle = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, handle) << dlerror();
  for (const char* name :
       {"ostrel_hotword_load_model", "ostrel_hotword_destroy_model", "ostrel_hotword_sensitivity_to_threshold",
        "ostrel_hotword_create_detector", "ostrel_hotword_destroy_detector", "ostrel_hotword_detector_run",
        "ostrel_hotword_get_last_error", "ostrel_hotword_destroy_string"}) {
    EXPECT_NE(nullptr, dlsym(handle, name)) << name;
  }
  // The run's worker stays internal.
  EXPECT_EQ(nullptr, dlsym(handle, "detector_run"));
  EXPECT_EQ(nullptr, dlsym(handle, "_ZN6ostrel3ffi11DetectorRunEP21HotwordDetectorHandlePKsmPPKfPm"));
  dlclose(handle);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names of the dynamic symbol table that the object defines and others
// may bind to (global or weak, default or protected visibility), read from
// the file itself, so the check runs for any target the tests run on.
template <class Ehdr, class Shdr, class Sym, unsigned char (*Bind)(unsigned char)>
std::vector<std::string> ExportedNames(const std::string& image) {
  std::vector<std::string> names;
  const auto at = [&image](std::size_t offset, std::size_t size) -> const char* {
    return offset + size <= image.size() ? image.data() + offset : nullptr;
  };
  Ehdr header;
  std::memcpy(&header, image.data(), sizeof header);
  for (std::size_t k = 0; k < header.e_shnum; ++k) {
    Shdr section;
    const char* raw = at(header.e_shoff + k * sizeof(Shdr), sizeof(Shdr));
    if (raw == nullptr) break;
    std::memcpy(&section, raw, sizeof section);
    if (section.sh_type != SHT_DYNSYM) continue;
    Shdr strings;
    std::memcpy(&strings, at(header.e_shoff + section.sh_link * sizeof(Shdr), sizeof(Shdr)), sizeof strings);
    for (std::size_t s = 1; s < section.sh_size / sizeof(Sym); ++s) {
      Sym symbol;
      std::memcpy(&symbol, at(section.sh_offset + s * sizeof(Sym), sizeof(Sym)), sizeof symbol);
      const unsigned bind = Bind(symbol.st_info);
      const unsigned visibility = symbol.st_other & 3u;
      if (symbol.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK && bind != STB_GNU_UNIQUE) ||
          (visibility != STV_DEFAULT && visibility != STV_PROTECTED)) {
        continue;
      }
      names.emplace_back(at(strings.sh_offset + symbol.st_name, 1));
    }
  }
  return names;
}

unsigned char Bind32(unsigned char info) { return ELF32_ST_BIND(info); }
unsigned char Bind64(unsigned char info) { return ELF64_ST_BIND(info); }

std::string Demangled(const std::string& name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                               &std::free);
  return status == 0 && text ? std::string(text.get()) : name;
}

// Every identifier written in the public headers.
std::set<std::string> PublicIdentifiers() {
  std::set<std::string> identifiers;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(CANTORIX_SOURCE_DIR) + "/include/cantorix")) {
    const std::string text = ReadFile(entry.path());
    std::string word;
    for (const char c : text + " ") {
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
        word += c;
      } else if (!word.empty()) {
        identifiers.insert(word);
        word.clear();
      }
    }
  }
  return identifiers;
}

// The public name a symbol belongs to: a C function's own name; for C++,
// the first name inside namespace cantorix (its class or free function),
// also for the class's vtable and type information. Empty when the symbol
// lies outside namespace cantorix (the standard library's templates, the
// engines' internals).
std::string PublicNameOf(const std::string& symbol) {
  if (symbol.rfind("_Z", 0) != 0) return symbol;
  std::string text = Demangled(symbol);
  for (const char* prefix : {"typeinfo name for ", "typeinfo for ", "vtable for "}) {
    if (text.rfind(prefix, 0) == 0) text.erase(0, std::strlen(prefix));
  }
  const std::string space = "cantorix::";
  if (text.rfind(space, 0) != 0) return "";
  text.erase(0, space.size());
  return text.substr(0, text.find_first_not_of(
                            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_"));
}

TEST(HotwordApiSymbols, NothingBeyondThePublicHeadersIsExported) {
  const std::string image = ReadFile(kLibrary);
  ASSERT_GT(image.size(), static_cast<std::size_t>(EI_NIDENT));
  ASSERT_EQ(0, std::memcmp(image.data(), ELFMAG, SELFMAG));
  const std::vector<std::string> exported =
      image[EI_CLASS] == ELFCLASS64 ? ExportedNames<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym, Bind64>(image)
                                    : ExportedNames<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym, Bind32>(image);
  ASSERT_FALSE(exported.empty());
  const std::set<std::string> identifiers = PublicIdentifiers();
  std::size_t interface_functions = 0;
  for (const std::string& symbol : exported) {
    const std::string name = PublicNameOf(symbol);
    EXPECT_TRUE(!name.empty() && identifiers.count(name) != 0) << symbol << " (" << Demangled(symbol) << ")";
    interface_functions += name.rfind("ostrel_hotword_", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(8u, interface_functions);
}

}  // namespace
