// A Snowboy keyword node whose detector files cannot be read refuses to
// start, naming the file, instead of running a detector that never fires.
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
#include "test_nodes.h"

namespace {

namespace fs = std::filesystem;
using cantorix::BaseNode;

using Factory = std::function<BaseNode*(const std::string& resource, const std::string& model)>;

struct NodeKind {
  const char* class_name;
  Factory create;
};

const NodeKind kNodes[] = {
    {"Snowboy1bDoaKwsNode",
     [](const std::string& r, const std::string& m) { return cantorix::Snowboy1bDoaKwsNode::Create(r, m, "0.5,0.5"); }},
    {"SnowboyMbDoaKwsNode",
     [](const std::string& r, const std::string& m) { return cantorix::SnowboyMbDoaKwsNode::Create(r, m, "0.5,0.5"); }},
    {"SnowboyManKwsNode",
     [](const std::string& r, const std::string& m) {
       return cantorix::SnowboyManKwsNode::Create(r, m, "0.5,0.5", 5, true, true, false);
     }},
};

TEST(SnowboyNodeFiles, AFileThatCannotBeReadFailsTheStartNamingIt) {
  char dir_template[] = "/tmp/cantorix-snowboy-files-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const fs::path dir = dir_template;
  const std::string resource = (dir / "common.res").string();
  const std::string model = (dir / "scripted.model").string();
  std::ofstream(resource) << "vad_threshold_dbfs = -55\nvad_hangover_ms = 200\n";
  std::ofstream(model) << "kind = scripted\n";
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
      cantorix::ChainSharedData data;
      cantorix_test::FeedHeadNode head;
      head.Configure(8, 16000, 3, false);
      std::unique_ptr<BaseNode> node(kind.create(c.resource, c.models));
      node->Uplink(&head);
      const bool started = head.RecursivelyStartThread(&data);
      EXPECT_TRUE(head.RecursivelyJoinThread());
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
  fs::remove_all(dir);
}

}  // namespace
