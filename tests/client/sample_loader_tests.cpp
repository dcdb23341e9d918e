// The sample server folder: what it holds, and how faulty folders are refused.
#include <fstream>

#include "test_support.h"

namespace vnclient::testing {
namespace {

using model::ClassCode;

// Walks the loaded model once to count objects by class and by trait, then looks at a few known
// objects in detail. Removing or renumbering a sample object can break it, as handles and ids are
// written out here.
TEST(SampleFolder, HoldsTheVarietyTheSystemNeeds) {
  model::ServerModel server;
  LoadSamples(server);
  ASSERT_GT(server.Size(), 250u);
  const auto info = server.Info();
  EXPECT_EQ(info.name, "Halvik Research");
  EXPECT_EQ(info.url, "https://dms.halvik.example/vncgi/vn.py/");
  EXPECT_EQ(server.HandleOf(info.currentUser), "User-2");

  std::map<uint16_t, int> perClass;
  int locked = 0, versioned = 0, multiParent = 0;
  for (uint32_t id : server.Ids()) {
    const auto item = server.Get(id);
    // A class that never occurs has no entry; the lookup with [] below then creates one with 0,
    // and the check fails with its message.
    ++perClass[item->classCode];
    // An owner id of 0 means the object is not locked, and the comparison adds 0 or 1.
    locked += item->lockOwner != 0;
    versioned += !item->versions.empty();
    multiParent += item->parents.size() > 1;
  }
  for (uint16_t code : {model::kClassCollection, model::kClassWorkspace, model::kClassDocument, model::kClassMailMessage,
                        model::kClassCalendar, model::kClassEvent, model::kClassBulletinBoard, model::kClassBulletin,
                        model::kClassWiki, model::kClassWeblog, model::kClassSavedQuery, model::kClassUrl,
                        model::kClassUser, model::kClassGroup})
    EXPECT_GT(perClass[code], 0) << "no object of class " << code;
  EXPECT_GT(perClass[33], 0) << "no weblog entry of the custom class";
  EXPECT_GT(locked, 0);
  EXPECT_GT(versioned, 0);
  EXPECT_GT(multiParent, 0);

  // Real bytes: a PDF starts with its signature, a Word file is a zip package.
  const auto handbook = server.GetByHandle("Document-100");
  ASSERT_TRUE(handbook && handbook->content);
  // rfind with position 0 matches only at the very start, which makes it a prefix test: 0 if the
  // content begins with the text, npos otherwise.
  EXPECT_EQ(handbook->content->rfind("%PDF-", 0), 0u);
  const auto requirements = server.GetByHandle("Document-102");
  ASSERT_TRUE(requirements && requirements->content);
  EXPECT_EQ(requirements->content->rfind("PK\x03\x04", 0), 0u);
  EXPECT_EQ(requirements->lockOwner, 3u);
  const auto mail = server.GetByHandle("MailMessage-161");
  ASSERT_TRUE(mail && mail->content);
  // The content is the mail's source, with the subject still in its encoded header form.
  EXPECT_NE(mail->content->find("Subject: =?utf-8?"), std::string::npos);
  // The comparison takes order into account, and the lineage does not include 102 itself.
  EXPECT_EQ(server.Lineage(102), (std::vector<uint32_t>{10, 11, 15, 17, 18}));
}

// Copies the sample folder and replaces one object file, so each case shows one fault.
class FaultySample : public ::testing::Test {
 protected:
  void SetUp() override {
    // Working on a copy leaves the sample folder itself untouched, while names such as
    // Collection-13 still resolve to objects in the copied files.
    std::filesystem::copy(SampleFolder(), scratch_.path() / "server", std::filesystem::copy_options::recursive);
  }
  void WriteObjects(const std::string& text) {
    // The temporary stream closes at the end of this statement, so the text is on disk before Load
    // reads it. Opening also empties the file, so each case replaces the one before.
    std::ofstream(scratch_.path() / "server" / "objects" / "99-faulty.txt") << text;
  }
  // Expects the load to fail and to leave the contents empty, then hands back the error for the
  // caller to compare.
  model::FormatError Load() {
    model::ModelContents contents;
    model::FormatError error;
    EXPECT_FALSE(model::LoadSampleFolder((scratch_.path() / "server").string(), contents, error));
    EXPECT_TRUE(contents.items.empty()) << "a faulty folder must not be taken in part";
    return error;
  }
  ScratchFolder scratch_;
};

TEST_F(FaultySample, IsReportedWithFileAndLine) {
  struct Case {
    const char* text;
    int line;
    // Only a part of the expected message, as it is searched for and not compared whole.
    const char* message;
  };
  const Case cases[] = {
      {"[Document-900]\nname = x\nparent = Collection-13\nsize: 12\n", 4, "expected 'key = value'"},
      {"[Document-900]\nparent = Collection-13\nflavour = sweet\n", 3, "unknown key 'flavour'"},
      {"[Document-900]\nparent = Collection-13\ncreated = 2024-02-30T10:00:00Z\n", 3, "not a date"},
      {"[Document-900]\nparent = Collection-999\n", 2, "no object Collection-999"},
      {"[Document-900]\nparent = Document-100\n", 2, "cannot be used here"},
      {"\n[Document-100]\nparent = Collection-13\n", 2, "already used"},
      {"[Gadget-900]\nparent = Collection-13\n", 1, "unknown class 'Gadget'"},
      {"[Document-900]\nparent = Collection-13\ncontent = ../../etc/passwd\n", 3, "relative path below files/"},
      {"[Document-900]\nparent = Collection-13\nprop.x = int twelve\n", 3, "not an integer"},
      {"[Document-900]\nparent = Collection-13\nowner = Group-4\n", 3, "cannot be used here"},
      {"[Document-900]\nname = bad \\q escape\n", 2, "bad escape"},
      {"name = orphan\n", 1, "value outside a section"},
  };
  for (const auto& c : cases) {
    WriteObjects(c.text);
    const auto error = Load();
    EXPECT_NE(error.file.find("99-faulty.txt"), std::string::npos) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text;
    EXPECT_NE(error.message.find(c.message), std::string::npos) << c.text << " gave: " << error.message;
  }
}

// The path has a valid form but leads to no file. The error still points to the content line of
// the object file, and its message names the file that is absent.
TEST_F(FaultySample, MissingContentFileIsNamed) {
  WriteObjects("[Document-900]\nparent = Collection-13\ncontent = nowhere/lost.pdf\n");
  const auto error = Load();
  EXPECT_EQ(error.line, 3);
  EXPECT_NE(error.message.find("lost.pdf"), std::string::npos);
}

}  // namespace
}  // namespace vnclient::testing
