// The shared object is built with hidden symbols: the eight interface
// functions must still be reachable by name, as another program finds them,
// the public classes' run-time type information must be there for the
// applications that derive from them or cast them, and nothing beyond the
// public headers may be exported (an internal symbol that leaks becomes an
// interface others can bind to, and can clash with theirs).
#include <gtest/gtest.h>

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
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

std::vector<std::string> PublicHeaders() {
  std::vector<std::string> texts;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(CANTORIX_SOURCE_DIR) + "/include/cantorix")) {
    texts.push_back(ReadFile(entry.path()));
  }
  return texts;
}

bool InIdentifier(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The identifiers of a text, in order.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : text + " ") {
    if (InIdentifier(c)) {
      word += c;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  return words;
}

// Every identifier written in the public headers.
std::set<std::string> PublicIdentifiers() {
  std::set<std::string> identifiers;
  for (const std::string& text : PublicHeaders()) {
    for (std::string& word : Words(text)) identifiers.insert(std::move(word));
  }
  return identifiers;
}

std::string WithoutComments(const std::string& text) {
  std::string code;
  for (std::size_t k = 0; k < text.size();) {
    if (text.compare(k, 2, "//") == 0) {
      k = std::min(text.find('\n', k), text.size());
    } else if (text.compare(k, 2, "/*") == 0) {
      const std::size_t end = text.find("*/", k + 2);
      k = end == std::string::npos ? text.size() : end + 2;
      code += ' ';
    } else {
      code += text[k++];
    }
  }
  return code;
}

// What a public class's definition says about its virtual functions.
struct PublicClass {
  std::vector<std::string> bases;
  bool declares_virtual = false;
  bool every_virtual_pure = true;
};

// The classes the public headers define for the library's interface (marked
// CANTORIX_API), read from their text: the names after the colon, and each
// "virtual" declaration of the body, pure when it ends in "= 0;".
std::map<std::string, PublicClass> PublicClasses() {
  std::map<std::string, PublicClass> classes;
  const std::string opening = "class CANTORIX_API ";
  for (const std::string& header : PublicHeaders()) {
    const std::string code = WithoutComments(header);
    for (std::size_t at = code.find(opening); at != std::string::npos; at = code.find(opening, at + 1)) {
      const std::size_t brace = code.find_first_of(";{", at);
      if (brace == std::string::npos || code[brace] == ';') continue;  // declared only
      const std::vector<std::string> head = Words(code.substr(at + opening.size(), brace - at - opening.size()));
      if (head.empty()) continue;
      PublicClass& entry = classes[head.front()];
      for (std::size_t k = 1; k < head.size(); ++k) {
        static const std::set<std::string> not_bases = {"final", "public", "protected", "private", "virtual",
                                                        "cantorix"};
        if (not_bases.count(head[k]) == 0) entry.bases.push_back(head[k]);
      }
      std::size_t end = brace + 1;  // just past the body's closing brace
      for (int depth = 1; end < code.size() && depth > 0; ++end) {
        depth += code[end] == '{' ? 1 : code[end] == '}' ? -1 : 0;
      }
      const std::string body = code.substr(brace + 1, end - brace - 1);
      const std::string keyword = "virtual";
      for (std::size_t v = body.find(keyword); v != std::string::npos; v = body.find(keyword, v + 1)) {
        const std::size_t after = v + keyword.size();
        if ((v > 0 && InIdentifier(body[v - 1])) || (after < body.size() && InIdentifier(body[after]))) continue;
        entry.declares_virtual = true;
        const std::size_t stop = body.find_first_of(";{", v);
        std::string declaration = body.substr(v, stop - v);
        declaration.erase(std::remove_if(declaration.begin(), declaration.end(),
                                         [](char c) { return std::isspace(static_cast<unsigned char>(c)); }),
                          declaration.end());
        const bool pure = stop != std::string::npos && body[stop] == ';' && declaration.size() >= 2 &&
                          declaration.compare(declaration.size() - 2, 2, "=0") == 0;
        entry.every_virtual_pure = entry.every_virtual_pure && pure;
      }
    }
  }
  return classes;
}

// The public classes with a virtual table, each with whether the library
// must hold that table: all but the interfaces without a base whose every
// function is pure (DirectionManagerNode and its like). Their table holds
// nothing but pure entries and serves only while a derived object is being
// built; every module that builds one makes its own where it needs it, and
// an optimising compiler needs it nowhere.
std::map<std::string, bool> PolymorphicPublicClasses() {
  const std::map<std::string, PublicClass> classes = PublicClasses();
  std::map<std::string, bool> polymorphic;
  for (bool grew = true; grew;) {  // a class is polymorphic when a base is
    grew = false;
    for (const auto& entry : classes) {
      bool is = entry.second.declares_virtual;
      for (const std::string& base : entry.second.bases) is = is || polymorphic.count(base) != 0;
      if (is && polymorphic.count(entry.first) == 0) {
        polymorphic[entry.first] = !entry.second.bases.empty() || !entry.second.every_virtual_pure;
        grew = true;
      }
    }
  }
  return polymorphic;
}

// The run-time type symbols of a class: what each one's demangled name
// begins with.
const char* const kRunTimeTypePrefixes[] = {"typeinfo name for ", "typeinfo for ", "vtable for ", "VTT for "};

// The class a run-time type symbol describes (its demangled name without the
// prefix); empty for any other symbol.
std::string RunTimeTypeOf(const std::string& demangled) {
  for (const char* prefix : kRunTimeTypePrefixes) {
    if (demangled.rfind(prefix, 0) == 0) return demangled.substr(std::strlen(prefix));
  }
  return "";
}

// The public name a symbol belongs to: a C function's own name; for C++,
// the first name inside namespace cantorix (its class or free function),
// with member set when the symbol is a member of that name. Empty when the
// symbol lies outside namespace cantorix (the standard library's templates,
// the engines' internals).
std::string PublicNameOf(const std::string& symbol, bool& member) {
  member = false;
  if (symbol.rfind("_Z", 0) != 0) return symbol;
  std::string text = Demangled(symbol);
  const std::string space = "cantorix::";
  if (text.rfind(space, 0) != 0) return "";
  text.erase(0, space.size());
  const auto end = static_cast<std::size_t>(std::find_if_not(text.begin(), text.end(), InIdentifier) - text.begin());
  member = text.compare(end, 2, "::") == 0;
  return text.substr(0, end);
}

// The library's exported names; none when it is no ELF file.
std::vector<std::string> LibraryExports() {
  const std::string image = ReadFile(kLibrary);
  if (image.size() <= static_cast<std::size_t>(EI_NIDENT) || std::memcmp(image.data(), ELFMAG, SELFMAG) != 0) return {};
  return image[EI_CLASS] == ELFCLASS64 ? ExportedNames<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym, Bind64>(image)
                                       : ExportedNames<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym, Bind32>(image);
}

TEST(HotwordApiSymbols, NothingBeyondThePublicHeadersIsExported) {
  const std::vector<std::string> exported = LibraryExports();
  ASSERT_FALSE(exported.empty());
  const std::set<std::string> identifiers = PublicIdentifiers();
  const std::map<std::string, PublicClass> public_classes = PublicClasses();
  const std::map<std::string, bool> classes = PolymorphicPublicClasses();
  std::size_t interface_functions = 0;
  for (const std::string& symbol : exported) {
    // Type information and virtual tables: of the public classes only, named
    // whole (the implementation classes' names may well appear in a header).
    const std::string type = RunTimeTypeOf(Demangled(symbol));
    if (!type.empty()) {
      const std::string space = "cantorix::";
      EXPECT_TRUE(type.rfind(space, 0) == 0 && classes.count(type.substr(space.size())) != 0)
          << symbol << " (" << Demangled(symbol) << ")";
      continue;
    }
    // Members: of the classes the headers define for the interface (an
    // implementation class's name may appear in a header, as a friend).
    bool member = false;
    const std::string name = PublicNameOf(symbol, member);
    EXPECT_TRUE(!name.empty() && (member ? public_classes.count(name) : identifiers.count(name)) != 0)
        << symbol << " (" << Demangled(symbol) << ")";
    interface_functions += name.rfind("ostrel_hotword_", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(8u, interface_functions);
}

// An application's class derived from a public class, and its dynamic_cast
// or typeid on a node, refer to the type information of the public classes;
// where a class's first virtual function is defined in the library
// (BaseNode, Cantorix) the library alone holds it. So every polymorphic
// public class has its type information, its name and its virtual table
// exported, as code compiled against the headers may refer to any of them.
TEST(HotwordApiSymbols, ThePublicClassesTypeInformationIsExported) {
  const std::map<std::string, bool> classes = PolymorphicPublicClasses();
  // The headers were read: the base of every node is among them.
  ASSERT_EQ(1u, classes.count("BaseNode"));
  std::set<std::string> exported;
  for (const std::string& symbol : LibraryExports()) exported.insert(Demangled(symbol));
  for (const auto& entry : classes) {
    const std::string name = "cantorix::" + entry.first;
    EXPECT_EQ(1u, exported.count("typeinfo for " + name)) << name;
    EXPECT_EQ(1u, exported.count("typeinfo name for " + name)) << name;
    if (entry.second) {
      EXPECT_EQ(1u, exported.count("vtable for " + name)) << name;
    }
  }
}

}  // namespace
