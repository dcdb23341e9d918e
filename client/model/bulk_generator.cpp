/*
 * Enlarges a sample data set with generated folders, documents and, on request, one large text
 * document. New items are added to the loaded model in memory, with ids that go on from the
 * highest one in use. The sample folder is then copied to the output, and only the added items are
 * written there, as one more objects file. Names, dates and owners are computed from each
 * document's number, so the same input gives the same items.
 */
#include "model/bulk_generator.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <unordered_map>

#include "model/dates.h"
#include "model/sample_format.h"
#include "model/sample_loader.h"

namespace vnclient::model {
namespace {

constexpr std::array<const char*, 10> kWords = {"Report", "Checklist", "Proposal", "Review", "Summary",
                                                "Plan",   "Offer",     "Notes",    "Agenda", "Memo"};
constexpr std::array<const char*, 8> kAreas = {"Aurora", "Bräunerhof", "Finance", "IT", "Facilities", "Sales", "Legal", "HR"};
struct Kind {
  const char* contentType;
  const char* extension;
};
// AddLargeDocument takes its type and extension from index 3, the plain text entry, so that entry
// must keep its place.
constexpr std::array<Kind, 5> kKinds = {{{"application/pdf", ".pdf"},
                                         {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", ".docx"},
                                         {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ".xlsx"},
                                         {"text/plain; charset=utf-8", ".txt"},
                                         {"image/png", ".png"}}};
constexpr UnixTime kFirstDate = 1704067200;  // 2024-01-01
constexpr const char* kGeneratedObjectsFile = "90-generated.txt";
// Generated documents name one of the sample's own files as their content.
constexpr const char* kSampleContentFile = "aurora/README.txt";
constexpr const char* kLargeDocumentName = "Large document";
constexpr const char* kLargeDocumentFile = "generated/Large document.txt";
constexpr const char* kLargeDocumentCollection = "Policies";

// Lines of text, numbered so that no two stretches of the content are the same.
std::string GeneratedText(size_t bytes) {
  std::string text;
  text.reserve(bytes + 64);
  for (size_t line = 0; text.size() < bytes; ++line)
    text += "Line " + std::to_string(line) + " of the generated document: " + kWords[line % kWords.size()] + "\n";
  text.resize(bytes);
  return text;
}

}  // namespace

// Answers the new folder's id, or 0 when the ids would not fit; in that case the contents are
// unchanged.
uint32_t AddGeneratedFolder(ModelContents& contents, uint32_t parent, const std::string& name, size_t count) {
  uint32_t last = 0;
  std::vector<uint32_t> users;
  for (const auto& item : contents.items) {
    last = std::max(last, item.id);
    if (item.classCode == kClassUser) users.push_back(item.id);
  }
  // The current user stands in when the model has no users, since the owner is picked modulo the
  // list's size.
  if (users.empty()) users.push_back(contents.info.currentUser);
  // The folder takes one id and each document one more: with 100 as the highest id and 3
  // documents, 101 to 104 are used. The sum is made in 64 bits so that it cannot wrap before the
  // comparison.
  if (static_cast<uint64_t>(last) + count + 1 > kMaxObjectId) return 0;
  // One body for each kind, shared by all documents of that kind, so a large count does not
  // multiply the content in memory.
  std::array<Bytes, kKinds.size()> bodies;
  for (size_t k = 0; k < kKinds.size(); ++k)
    bodies[k] = std::make_shared<const std::string>(std::string("generated ") + kKinds[k].extension + " content\n");

  ServerItem folder;
  folder.id = ++last;
  folder.classCode = kClassCollection;
  folder.name = name;
  folder.parents = {parent};
  folder.owner = contents.info.currentUser;
  folder.created = folder.modified = kFirstDate;
  contents.items.reserve(contents.items.size() + count + 1);
  contents.items.push_back(folder);
  for (size_t n = 0; n < count; ++n) {
    const Kind& kind = kKinds[n % kKinds.size()];
    ServerItem doc;
    doc.id = ++last;
    doc.classCode = kClassDocument;
    // The factors 7, 3 and 5 share no divisor with the table sizes they are used with, so every
    // entry comes up. Document 3 is "IT Checklist 3" with the summary "Memo for HR"; the number at
    // the end keeps the names distinct.
    doc.name = std::string(kAreas[n % kAreas.size()]) + " " + kWords[(n * 7) % kWords.size()] + " " + std::to_string(n);
    doc.summary = std::string(kWords[(n * 3) % kWords.size()]) + " for " + kAreas[(n * 5) % kAreas.size()];
    doc.parents = {folder.id};
    doc.owner = users[n % users.size()];
    doc.modifier = users[(n + 1) % users.size()];
    // Spreads the documents over 365 days and moves each by its number in seconds: document 400 is
    // created 35 days and 400 seconds after the first date.
    doc.created = kFirstDate + static_cast<UnixTime>(n % 365) * kSecondsPerDay + static_cast<UnixTime>(n % 86400);
    doc.modified = doc.created + 3600;
    doc.contentType = kind.contentType;
    doc.fileName = doc.name + kind.extension;
    doc.content = bodies[n % kKinds.size()];
    contents.items.push_back(std::move(doc));
  }
  return folder.id;
}

uint32_t AddLargeDocument(ModelContents& contents, uint32_t parent, const std::string& name, size_t bytes) {
  uint32_t last = 0;
  for (const auto& item : contents.items) last = std::max(last, item.id);
  if (static_cast<uint64_t>(last) + 1 > kMaxObjectId) return 0;
  ServerItem doc;
  doc.id = last + 1;
  doc.classCode = kClassDocument;
  doc.name = name;
  doc.parents = {parent};
  doc.owner = contents.info.currentUser;
  doc.created = doc.modified = kFirstDate;
  doc.contentType = kKinds[3].contentType;
  doc.fileName = name + kKinds[3].extension;
  doc.content = std::make_shared<const std::string>(GeneratedText(bytes));
  // The document goes to the end of the items, and WriteGeneratedSample relies on this when it
  // takes the content from the last item.
  contents.items.push_back(std::move(doc));
  return last + 1;
}

bool WriteGeneratedSample(const std::string& sample, const std::string& output, const std::vector<size_t>& counts,
                          size_t* added, std::string* error, size_t documentBytes) {
  namespace fs = std::filesystem;
  ModelContents contents;
  FormatError formatError;
  if (!LoadSampleFolder(sample, contents, formatError)) return *error = formatError.Text(), false;
  // Items from this index on are the generated ones; the ones before it are already in the copied
  // sample.
  const size_t original = contents.items.size();
  for (size_t count : counts) {
    if (!AddGeneratedFolder(contents, contents.info.root, "Generated " + std::to_string(count), count))
      return *error = "too many objects", false;
  }
  uint32_t largeDocument = 0;
  if (documentBytes) {
    // The large document goes into the collection with the name sought, the last one if several
    // match, or else into the root.
    uint32_t policies = contents.info.root;
    for (const auto& item : contents.items)
      if (item.classCode == kClassCollection && item.name == kLargeDocumentCollection) policies = item.id;
    largeDocument = AddLargeDocument(contents, policies, kLargeDocumentName, documentBytes);
    if (!largeDocument) return *error = "too many objects", false;
  }
  std::error_code ec;
  fs::create_directories(output, ec);
  fs::copy(sample, output, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
  if (ec) return *error = "cannot copy " + sample + ": " + ec.message(), false;
  // The map covers the sample's items too, because generated items refer to parents and owners
  // among them.
  std::unordered_map<uint32_t, std::string> handles;
  handles.reserve(contents.items.size());
  for (const auto& item : contents.items) handles.emplace(item.id, FormatHandle(contents.classes.NameOf(item.classCode), item.id));
  const auto handleOf = [&](uint32_t id) {
    const auto found = handles.find(id);
    return found != handles.end() ? found->second : std::string();
  };
  // The content goes to the same relative path that the item's section names below.
  if (largeDocument) {
    const fs::path file = fs::path(output) / kFilesFolderName / kLargeDocumentFile;
    fs::create_directories(file.parent_path(), ec);
    std::ofstream content(file, std::ios::binary | std::ios::trunc);
    const auto& bytes = *contents.items.back().content;
    if (!content.write(bytes.data(), static_cast<std::streamsize>(bytes.size())).flush())
      return *error = "cannot write " + file.string(), false;
  }
  std::ofstream out(fs::path(output) / kObjectsFolderName / kGeneratedObjectsFile, std::ios::binary | std::ios::trunc);
  out << "# Generated by vngen\n\n";
  for (size_t i = original; i < contents.items.size(); ++i)
    out << WriteItemSection(contents.items[i], contents.classes, handleOf,
                            [&](const ServerItem& item, int, const Bytes&) {
                              return std::string(item.id == largeDocument ? kLargeDocumentFile : kSampleContentFile);
                            })
        << "\n";
  // Flushing before the check brings out write errors that buffering would otherwise hide until
  // after success was reported.
  if (!out.flush()) return *error = "cannot write the objects file", false;
  *added = contents.items.size() - original;
  return true;
}

}  // namespace vnclient::model
