/*
 * Turns resource files, model files and the sensitivity list into settings records, or returns
 * false with a one-phrase reason in *error. ReadSettingsFile loads the bytes under a size cap.
 * ParseKeyValues enforces the exact key set and ParseNumber/ParseBounded check each value, all
 * before the output record is written.
 */
#include "settings_text.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <map>

namespace snowboy_standin {

namespace {

// Strips spaces, tabs and carriage returns at both ends, so CRLF files parse; an all-blank string
// gives an empty one.
std::string Trim(const std::string& s) {
  const std::size_t first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return std::string();
  const std::size_t last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

// "key = value" lines; '#' starts a comment line; blank lines are skipped.
// Every key of `allowed` must appear exactly once, and no other key.
bool ParseKeyValues(const std::string& text, const std::vector<std::string>& allowed,
                    std::map<std::string, std::string>* out, std::string* error) {
  // A NUL would silently cut a value such as model_dir short once it is passed on through c_str().
  if (text.find('\0') != std::string::npos) {
    *error = "holds a NUL byte";
    return false;
  }
  std::size_t pos = 0;
  int line_number = 0;
  // The <= lets a last line without a trailing newline count; text ending in '\n' yields one final
  // empty line, which is skipped.
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(text.substr(pos, end - pos));
    ++line_number;
    pos = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) {
      *error = "line " + std::to_string(line_number) + " is not \"key = value\"";
      return false;
    }
    const std::string key = Trim(line.substr(0, eq));
    const std::string value = Trim(line.substr(eq + 1));
    bool known = false;
    for (const std::string& a : allowed) known = known || a == key;
    if (!known) {
      *error = "unknown key \"" + key + "\"";
      return false;
    }
    // emplace keeps the first value and reports false for a repeated key.
    if (!out->emplace(key, value).second) {
      *error = "key \"" + key + "\" given twice";
      return false;
    }
  }
  // Presence is checked only after the whole text has been read, so key order in the file does not
  // matter.
  for (const std::string& a : allowed) {
    if (!out->count(a)) {
      *error = "key \"" + a + "\" missing";
      return false;
    }
  }
  return true;
}

// A whole-text decimal number (no locale, no hex, no inf/nan).
bool ParseNumber(const std::string& text, double* value) {
  if (text.empty()) return false;
  for (char c : text) {
    // This filter refuses spaces, hex digits and words such as inf or nan before from_chars sees
    // the text.
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return false;
  }
  const char* begin = text.data();
  if (*begin == '+') ++begin;  // from_chars takes no plus sign
  const auto result = std::from_chars(begin, text.data() + text.size(), *value);
  // Trailing characters leave ptr short of the end, so "1.5x" is refused; an out-of-range value
  // such as "1e999" sets ec and is refused too.
  return result.ec == std::errc() && result.ptr == text.data() + text.size() && std::isfinite(*value);
}

bool ParseBounded(const std::map<std::string, std::string>& values, const std::string& key, double low,
                  double high, double* out, std::string* error) {
  if (!ParseNumber(values.at(key), out) || *out < low || *out > high) {
    *error = "\"" + key + "\" must be a number from " + std::to_string(low) + " to " + std::to_string(high);
    return false;
  }
  return true;
}

}  // namespace

bool ReadSettingsFile(const std::string& path, std::string* text, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open \"" + path + "\"";
    return false;
  }
  text->clear();
  char buffer[4096];
  // Also appends the last short read, where read() fails but gcount() is still above zero.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text->append(buffer, static_cast<std::size_t>(in.gcount()));
    // The cap is checked after each 4096-byte chunk, so at most one chunk past the limit is ever
    // held.
    if (text->size() > kMaxSettingsFileBytes) {
      *error = "\"" + path + "\" is larger than " + std::to_string(kMaxSettingsFileBytes) + " bytes";
      return false;
    }
  }
  // End of file sets failbit but not badbit, so only a real read error is refused here.
  if (in.bad()) {
    *error = "cannot read \"" + path + "\"";
    return false;
  }
  return true;
}

bool ParseResource(const std::string& text, ResourceSettings* out, std::string* error) {
  std::map<std::string, std::string> values;
  if (!ParseKeyValues(text, {"vad_threshold_dbfs", "vad_hangover_ms"}, &values, error)) return false;
  double threshold = 0.0, hangover = 0.0;
  if (!ParseBounded(values, "vad_threshold_dbfs", -120.0, 0.0, &threshold, error)) return false;
  if (!ParseBounded(values, "vad_hangover_ms", 0.0, 10000.0, &hangover, error)) return false;
  // A hangover of 250.5 is refused; 250 is kept as 250 ms, which the energy gate later turns into
  // 25 frames.
  if (hangover != std::floor(hangover)) {
    *error = "\"vad_hangover_ms\" must be a whole number";
    return false;
  }
  out->vad_threshold_dbfs = threshold;
  out->vad_hangover_ms = static_cast<int>(hangover);
  return true;
}

bool ParseModel(const std::string& text, const std::string& model_file_dir, ModelSettings* out,
                std::string* error) {
  // The kind decides which keys belong; read it first from a lenient pass.
  std::map<std::string, std::string> values;
  std::string kind_error;
  // Only a file whose sole key is kind passes this one-key pass; any other key makes it fail and
  // fall through to the hotword pass.
  if (ParseKeyValues(text, {"kind"}, &values, &kind_error)) {
    if (!kScriptedModelsAccepted || values.at("kind") != "scripted") {
      *error = "kind \"" + values.at("kind") + "\" needs more keys or is unknown";
      return false;
    }
    *out = ModelSettings();
    out->kind = ModelKind::kScripted;
    return true;
  }
  values.clear();
  // Its error (an unknown, missing or repeated key) is the one reported for a non-scripted file.
  if (!ParseKeyValues(text, {"kind", "model_dir", "sensitivity_at_0", "sensitivity_at_1"}, &values, error)) {
    return false;
  }
  if (values.at("kind") != "hotword") {
    *error = "kind \"" + values.at("kind") + "\" is not \"hotword\"" +
             (kScriptedModelsAccepted ? " or \"scripted\"" : "");
    return false;
  }
  ModelSettings m;
  m.kind = ModelKind::kHotword;
  if (!ParseBounded(values, "sensitivity_at_0", 0.0, 1.0, &m.engine_sensitivity_at_0, error)) return false;
  if (!ParseBounded(values, "sensitivity_at_1", 0.0, 1.0, &m.engine_sensitivity_at_1, error)) return false;
  const std::string& dir = values.at("model_dir");
  if (dir.empty()) {
    *error = "\"model_dir\" is empty";
    return false;
  }
  // E.g. model file /etc/kw/a.model with model_dir net resolves to /etc/kw/net; an absolute
  // model_dir is kept as given.
  m.model_dir = (dir[0] == '/' || model_file_dir.empty()) ? dir : model_file_dir + "/" + dir;
  *out = m;
  return true;
}

bool ParseSensitivities(const std::string& text, std::size_t expected, std::vector<double>* out,
                        std::string* error) {
  const std::vector<std::string> items = SplitList(text);
  if (items.size() != expected) {
    *error = "sensitivity \"" + text + "\" has " + std::to_string(items.size()) + " values for " +
             std::to_string(expected) + " models";
    return false;
  }
  std::vector<double> values;
  for (const std::string& item : items) {
    double v = 0.0;
    // Items are trimmed, so "0.5, 0.45" is accepted; an empty item fails ParseNumber.
    if (!ParseNumber(Trim(item), &v) || v < 0.0 || v > 1.0) {
      *error = "sensitivity \"" + Trim(item) + "\" is not a number from 0 to 1";
      return false;
    }
    values.push_back(v);
  }
  *out = values;
  return true;
}

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t comma = text.find(',', pos);
    // There is always at least one entry: an empty text gives one empty string, and a trailing
    // comma gives an empty last entry.
    out.push_back(text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
    if (comma == std::string::npos) return out;
    pos = comma + 1;
  }
}

}  // namespace snowboy_standin
