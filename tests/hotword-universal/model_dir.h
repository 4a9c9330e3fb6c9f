// A temporary model directory for one test, removed at the end.
#pragma once

#include <filesystem>
#include <string>

class ModelDir {
 public:
  ModelDir();
  ~ModelDir();
  ModelDir(const ModelDir&) = delete;
  ModelDir& operator=(const ModelDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  void Write(const std::string& name, const std::string& content) const;
  void CopyIn(const std::filesystem::path& from, const std::string& name) const;
  void Remove(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// A complete config.json; `extra` is spliced in as further members
// (with a leading comma), `replace` maps a key to a new JSON value text.
std::string UniversalConfig(const std::string& extra = "", const std::string& key = "",
                            const std::string& value = "");
