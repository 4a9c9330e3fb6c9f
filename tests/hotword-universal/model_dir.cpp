/*
 * Gives each test its own scratch directory. The constructor creates a uniquely named folder under
 * the system temp path, the member functions write, copy or delete single files inside it, and the
 * destructor deletes the folder with everything in it. UniversalConfig builds the text of a
 * config.json from a fixed list of fields. It can drop or replace one field and append extra
 * members, so a test can vary a single setting.
 */
#include "model_dir.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <vector>

ModelDir::ModelDir() {
  // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated buffer
  // rather than the string's own storage.
  std::string templ = (std::filesystem::temp_directory_path() / "universal-model-XXXXXX").string();
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  // A constructor cannot return an error, so a failure to create the directory ends the process.
  if (mkdtemp(buf.data()) == nullptr) std::abort();
  path_ = buf.data();
}

ModelDir::~ModelDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

void ModelDir::Write(const std::string& name, const std::string& content) const {
  // Truncates any existing file of that name, and binary mode writes the bytes without newline
  // translation.
  std::ofstream out(path_ / name, std::ios::binary);
  out << content;
}

void ModelDir::CopyIn(const std::filesystem::path& from, const std::string& name) const {
  // overwrite_existing lets a test copy over a file that is already there instead of failing.
  std::filesystem::copy_file(from, path_ / name, std::filesystem::copy_options::overwrite_existing);
}

// A name that does not exist only makes remove return false; other filesystem errors throw.
void ModelDir::Remove(const std::string& name) const { std::filesystem::remove(path_ / name); }

std::string UniversalConfig(const std::string& extra, const std::string& key, const std::string& value) {
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"kind", "\"universal\""},      {"hotword_key", "\"hey-cantorix\""},
      {"model_id", "\"v3\""},         {"sample_rate", "16000"},
      {"frame_length_ms", "25"},      {"frame_shift_ms", "10"},
      {"num_mfcc", "13"},             {"num_mel_bins", "23"},
      {"mel_low_freq", "20"},         {"cepstral_lifter", "22"},
      {"dither", "0"},                {"window_type", "\"povey\""},
      {"use_energy", "false"},        {"energy_floor", "0"},
      {"raw_energy", "true"},         {"preemphasis_coefficient", "0.97"},
      {"w_smooth", "2"},              {"w_max", "3"},
  };
  std::string text = "{";
  bool first = true;
  for (const auto& [k, v] : fields) {
    // With the default empty key no field name matches, so every field is written.
    if (k == key && value.empty()) continue;  // key removed
    text += std::string(first ? "" : ", ") + "\"" + k + "\": " + (k == key ? value : v);
    first = false;
  }
  // extra is appended with no separator, so it must begin with its own comma, as in the
  // output_node_name case of the creation-failure test.
  return text + extra + "}";
}
