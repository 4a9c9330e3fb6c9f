// A Snowboy keyword node whose detector files cannot be read, or cannot be
// used by the library, refuses to start, naming the file, instead of running
// a detector that never fires.
#include <cantorix/snowboy_1b_doa_kws_node.h>
#include <cantorix/snowboy_manual_beam_kws_node.h>
#include <cantorix/snowboy_mb_doa_kws_node.h>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "log_capture.h"
#include "tests/support/beamforming_format_head.h"

namespace {

namespace fs = std::filesystem;
using cantorix::BaseNode;

using Factory = std::function<BaseNode*(const std::string& resource, const std::string& model)>;

struct NodeKind {
  const char* class_name;
  Factory create;
  int input_channels;  // of the beamforming output the node takes
};

const NodeKind kNodes[] = {
    {"Snowboy1bDoaKwsNode",
     [](const std::string& r, const std::string& m) { return cantorix::Snowboy1bDoaKwsNode::Create(r, m, "0.5,0.5"); },
     3},
    {"SnowboyMbDoaKwsNode",
     [](const std::string& r, const std::string& m) { return cantorix::SnowboyMbDoaKwsNode::Create(r, m, "0.5,0.5"); },
     9},
    {"SnowboyManKwsNode",
     [](const std::string& r, const std::string& m) {
       return cantorix::SnowboyManKwsNode::Create(r, m, "0.5,0.5", 5, true, true, false);
     },
     3},
};

// Starts a one-node chain below a head in the beamforming node's format and
// stops it; the start's result.
bool StartAndStop(const NodeKind& kind, const std::string& resource, const std::string& models) {
  cantorix::ChainSharedData data;
  cantorix_test::BeamformingFormatHead head(kind.input_channels);
  std::unique_ptr<BaseNode> node(kind.create(resource, models));
  node->Uplink(&head);
  const bool started = head.RecursivelyStartThread(&data);
  EXPECT_TRUE(head.RecursivelyJoinThread());
  return started;
}

// A fresh folder holding a usable resource and a usable (scripted) model;
// removed with everything in it at the end of the test.
struct UsableFiles {
  explicit UsableFiles(const char* tag) {
    std::string name = std::string("/tmp/cantorix-snowboy-") + tag + "-XXXXXX";
    made = mkdtemp(name.data()) != nullptr;
    dir = name;
    resource = (dir / "common.res").string();
    model = (dir / "scripted.model").string();
    std::ofstream(resource) << "vad_threshold_dbfs = -55\nvad_hangover_ms = 200\n";
    std::ofstream(model) << "kind = scripted\n";
  }
  ~UsableFiles() {
    if (made) fs::remove_all(dir);
  }
  bool made = false;
  fs::path dir;
  std::string resource, model;
};

TEST(SnowboyNodeFiles, AFileThatCannotBeReadFailsTheStartNamingIt) {
  const UsableFiles files("files");
  ASSERT_TRUE(files.made);
  const fs::path& dir = files.dir;
  const std::string& resource = files.resource;
  const std::string& model = files.model;
  const std::string missing = (dir / "missing.model").string();

  struct FileCase {
    std::string resource, models, unreadable;  // unreadable: "" when all can be read
  } cases[] = {
      {(dir / "no.res").string(), model + "," + model, (dir / "no.res").string()},
      {resource, model + "," + missing, missing},
      {resource, dir.string() + "/," + model, dir.string() + "/"},  // a folder reads as nothing
      {resource, model + "," + model, ""},
  };
  for (const NodeKind& kind : kNodes) {
    for (const FileCase& c : cases) {
      SCOPED_TRACE(std::string(kind.class_name) + " with " + c.resource + " / " + c.models);
      cantorix_test::LogCapture log;
      const bool started = StartAndStop(kind, c.resource, c.models);
      const std::string error =
          std::string(kind.class_name) + " cannot read the Snowboy file \"" + c.unreadable + "\".";
      if (c.unreadable.empty()) {
        for (const cantorix_test::LogLine& l : log->Lines()) {
          EXPECT_EQ(l.message.find("cannot read the Snowboy file"), std::string::npos) << l.message;
        }
      } else {
        EXPECT_FALSE(started);
        EXPECT_TRUE(log->Has(cantorix_test::kError, error)) << error;
      }
    }
  }
}

// Files that open but that the library cannot parse: its detector would
// answer every call with an error, which the nodes take for silence.
TEST(SnowboyNodeFiles, AFileTheLibraryRefusesFailsTheStartNamingIt) {
  const UsableFiles files("malformed");
  ASSERT_TRUE(files.made);
  const fs::path& dir = files.dir;
  const std::string& resource = files.resource;
  const std::string& model = files.model;
  const auto write = [&](const char* name, const std::string& bytes) {
    const std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  };
  const std::string truncated =
      write("truncated.model", "kind = hotword\nmodel_dir = hey_cantorix\nsensitivity_at_0 = 0.0\nsensitiv");
  const std::string garbage = write("garbage.model", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe", 18));
  const std::string empty = write("empty.model", "");
  const std::string bad_resource = write("truncated.res", "vad_threshold_dbfs = -5");

  struct FileCase {
    const char* name;
    std::string resource, models;
    bool refused;
    bool sensitivity_refused = false;
  } cases[] = {
      {"truncated model", resource, model + "," + truncated, true},
      {"garbage model", resource, garbage + "," + model, true},
      {"empty model", resource, model + "," + empty, true},
      {"truncated resource", bad_resource, model + "," + model, true},
      {"usable files", resource, model + "," + model, false},
      // Usable files with a sensitivity list of two values for one model: the
      // sensitivity is refused, and the files are not blamed for it.
      {"one model", resource, model, false, true},
  };
  for (const NodeKind& kind : kNodes) {
    for (const FileCase& c : cases) {
      SCOPED_TRACE(std::string(kind.class_name) + ", " + c.name);
      cantorix_test::LogCapture log;
      testing::internal::CaptureStderr();  // the library's own line
      const bool started = StartAndStop(kind, c.resource, c.models);
      testing::internal::GetCapturedStderr();
      const std::string error = std::string(kind.class_name) + " cannot use the Snowboy resource \"" + c.resource +
                                "\" with the model \"" + c.models + "\": the detector refuses them.";
      if (c.refused) {
        EXPECT_FALSE(started);
        EXPECT_TRUE(log->Has(cantorix_test::kError, error)) << error;
      } else {
        for (const cantorix_test::LogLine& l : log->Lines()) {
          EXPECT_EQ(l.message.find("cannot use the Snowboy"), std::string::npos) << l.message;
        }
      }
      if (c.sensitivity_refused) {
        EXPECT_FALSE(started);
        const std::string refusal = std::string(kind.class_name) +
                                    " cannot set sensitivity \"0.5,0.5\": it needs one value per model of \"" +
                                    c.models + "\".";
        EXPECT_TRUE(log->Has(cantorix_test::kError, refusal)) << refusal;
      } else if (!c.refused) {
        EXPECT_TRUE(started);
      }
    }
  }
}

}  // namespace
