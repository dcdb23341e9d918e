#include "model/bulk_generator.h"

#include <algorithm>
#include <array>

namespace vnclient::model {
namespace {

constexpr std::array<const char*, 10> kWords = {"Report", "Checklist", "Proposal", "Review", "Summary",
                                                "Plan",   "Offer",     "Notes",    "Agenda", "Memo"};
constexpr std::array<const char*, 8> kAreas = {"Aurora", "Bräunerhof", "Finance", "IT", "Facilities", "Sales", "Legal", "HR"};
struct Kind {
  const char* contentType;
  const char* extension;
};
constexpr std::array<Kind, 5> kKinds = {{{"application/pdf", ".pdf"},
                                         {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", ".docx"},
                                         {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ".xlsx"},
                                         {"text/plain; charset=utf-8", ".txt"},
                                         {"image/png", ".png"}}};
constexpr UnixTime kFirstDate = 1704067200;  // 2024-01-01
constexpr UnixTime kSecondsPerDay = 86400;

}  // namespace

uint32_t AddGeneratedFolder(ModelContents& contents, uint32_t parent, const std::string& name, size_t count) {
  uint32_t last = 0;
  std::vector<uint32_t> users;
  for (const auto& item : contents.items) {
    last = std::max(last, item.id);
    if (item.classCode == kClassUser) users.push_back(item.id);
  }
  if (users.empty()) users.push_back(contents.info.currentUser);
  if (static_cast<uint64_t>(last) + count + 1 > kMaxObjectId) return 0;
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
    doc.name = std::string(kAreas[n % kAreas.size()]) + " " + kWords[(n * 7) % kWords.size()] + " " + std::to_string(n);
    doc.summary = std::string(kWords[(n * 3) % kWords.size()]) + " for " + kAreas[(n * 5) % kAreas.size()];
    doc.parents = {folder.id};
    doc.owner = users[n % users.size()];
    doc.modifier = users[(n + 1) % users.size()];
    doc.created = kFirstDate + static_cast<UnixTime>(n % 365) * kSecondsPerDay + static_cast<UnixTime>(n % 86400);
    doc.modified = doc.created + 3600;
    doc.contentType = kind.contentType;
    doc.fileName = doc.name + kind.extension;
    doc.content = bodies[n % kKinds.size()];
    contents.items.push_back(std::move(doc));
  }
  return folder.id;
}

}  // namespace vnclient::model
