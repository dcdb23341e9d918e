#include "model/propfind_reply.h"

#include <algorithm>

#include "vnclient/status.h"

namespace vnclient::model {
namespace {

constexpr int kHttpForbidden = 403;
constexpr int kHttpNotFound = 404;
constexpr int kHttpBadRequest = 400;

const std::vector<std::string>& DefaultNames() {
  static const std::vector<std::string> names = {
      "displayname", "creationdate", "getlastmodified", "getcontentlength", "getcontenttype", "entityowner",
      "modified_by", "parents",      "summary",         "document",         "handle"};
  return names;
}

bool NeedsCdata(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c == '<' || c == '>' || c == '&'; });
}

void AppendElement(std::string& out, std::string_view name, std::string_view text) {
  out += '<';
  out += name;
  out += '>';
  AppendXmlText(out, text);
  out += "</";
  out += name;
  out += '>';
}

class ReplyWriter {
 public:
  ReplyWriter(const ServerModel& model, const ServerInfo& info) : model_(model), info_(info) {}

  void WriteResponse(std::string& out, const ServerItem& item, const std::vector<std::string>& names,
                     bool reportMissing) {
    found_.clear();
    missing_.clear();
    for (const auto& name : names) {
      const size_t before = found_.size();
      WriteProperty(item, name);
      if (found_.size() == before && reportMissing) {
        missing_ += '<';
        missing_ += name;
        missing_ += "/>";
      }
    }
    out += "<response><href>";
    AppendXmlText(out, info_.url + model_.HandleOf(item));
    out += "</href><propstat><prop>";
    out += found_;
    out += "</prop><status>";
    out += kStatusLineOk;
    out += "</status></propstat>";
    if (!missing_.empty()) {
      out += "<propstat><prop>";
      out += missing_;
      out += "</prop><status>";
      out += kStatusLineNotFound;
      out += "</status></propstat>";
    }
    out += "</response>\n";
  }

 private:
  void Text(std::string_view name, std::string_view text) { AppendElement(found_, name, text); }

  void Reference(uint32_t id) {
    const auto target = model_.Get(id);
    if (!target) return;
    found_ += "<vnref handle=\"";
    found_ += model_.HandleOf(*target);
    found_ += "\">";
    AppendElement(found_, "displayname", target->name);
    found_ += "</vnref>";
  }

  void ReferenceProperty(std::string_view name, uint32_t id) {
    if (!id || !model_.Get(id)) return;
    found_ += '<';
    found_ += name;
    found_ += '>';
    Reference(id);
    found_ += "</";
    found_ += name;
    found_ += '>';
  }

  void List(std::string_view name, const std::vector<std::string>& values) {
    found_ += '<';
    found_ += name;
    found_ += '>';
    for (const auto& value : values) AppendElement(found_, "value", value);
    found_ += "</";
    found_ += name;
    found_ += '>';
  }

  void Value(std::string_view name, const PropertyValue& value) {
    switch (value.kind) {
      case ValueKind::kText: Text(name, value.text); break;
      case ValueKind::kInt: Text(name, std::to_string(value.number)); break;
      case ValueKind::kBool: Text(name, value.number ? "1" : "0"); break;
      case ValueKind::kDouble: Text(name, std::to_string(value.real)); break;
      case ValueKind::kDate: Text(name, FormatIso8601(value.number)); break;
      case ValueKind::kBinary: {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        std::string hex;
        for (unsigned char c : value.text) {
          hex += kDigits[c >> 4];
          hex += kDigits[c & 0xF];
        }
        Text(name, hex);
        break;
      }
      case ValueKind::kTextList: List(name, value.list); break;
    }
  }

  void WriteProperty(const ServerItem& item, const std::string& name) {
    const UnixTime modified = item.modified != kNoDate ? item.modified : item.created;
    if (name == "displayname") Text(name, item.name);
    else if (name == "creationdate") { if (item.created != kNoDate) Text(name, FormatIso8601(item.created)); }
    else if (name == "getlastmodified") { if (modified != kNoDate) Text(name, FormatRfc1123(modified)); }
    else if (name == "expiration_date") { if (item.expires != kNoDate) Text(name, FormatIso8601(item.expires)); }
    else if (name == "getcontentlength" || name == "size") Text(name, std::to_string(item.ContentSize()));
    else if (name == "getcontenttype") { if (!item.contentType.empty()) Text(name, item.contentType); }
    else if (name == "summary") { if (!item.summary.empty()) Text(name, item.summary); }
    else if (name == "description") { if (!item.description.empty()) Text(name, item.description); }
    else if (name == "body") { if (!item.body.empty()) Text(name, item.body); }
    else if (name == "document") { if (!item.fileName.empty()) Text(name, item.fileName); }
    else if (name == "handle") Text(name, model_.HandleOf(item));
    else if (name == "url") Text(name, item.url.empty() ? info_.url + model_.HandleOf(item) : item.url);
    else if (name == "entityowner") ReferenceProperty(name, item.owner);
    else if (name == "modified_by") ReferenceProperty(name, item.modifier ? item.modifier : item.owner);
    else if (name == "lockdiscovery") ReferenceProperty(name, item.lockOwner);
    else if (name == "max_versions") Text(name, std::to_string(item.versions.size() + 1));
    else if (name == "parents") {
      found_ += "<parents>";
      for (uint32_t parent : item.parents) Reference(parent);
      found_ += "</parents>";
    } else if (auto it = item.properties.find(name); it != item.properties.end()) {
      Value(name, it->second);
    }
  }

  const ServerModel& model_;
  const ServerInfo& info_;
  std::string found_;
  std::string missing_;
};

bool InScope(const ClassTable& classes, const ServerItem& item, const std::vector<std::string>& scope) {
  if (scope.empty()) return true;
  const std::string own = classes.NameOf(item.classCode);
  const std::string base(ClassTable::BuiltInName(classes.BaseOf(item.classCode)));
  for (const auto& name : scope) {
    if (name == own || name == base) return true;
    if (name == "Document" && own == "File") return true;
  }
  return false;
}

}  // namespace

void AppendXmlText(std::string& out, std::string_view text) {
  if (!NeedsCdata(text)) {
    out += text;
    return;
  }
  // A "]]>" inside the text ends one section and opens the next.
  out += "<![CDATA[";
  for (size_t at = 0;;) {
    const size_t end = text.find("]]>", at);
    if (end == std::string_view::npos) {
      out += text.substr(at);
      break;
    }
    out += text.substr(at, end + 2 - at);
    out += "]]><![CDATA[";
    at = end + 2;
  }
  out += "]]>";
}

std::vector<std::string> ParsePropfindBody(std::string_view body) {
  std::vector<std::string> names;
  const size_t open = body.find("<prop>");
  if (open == std::string_view::npos) return names;
  const size_t close = body.find("</prop>", open);
  std::string_view inside = body.substr(open + 6, close == std::string_view::npos ? std::string_view::npos : close - open - 6);
  for (size_t at = 0; (at = inside.find('<', at)) != std::string_view::npos;) {
    size_t end = at + 1;
    while (end < inside.size() && inside[end] != '/' && inside[end] != '>' && inside[end] != ' ') ++end;
    if (end > at + 1 && inside[at + 1] != '/') names.emplace_back(inside.substr(at + 1, end - at - 1));
    at = end;
  }
  return names;
}

std::vector<std::string> SplitClassScope(std::string_view header) {
  std::vector<std::string> names;
  for (size_t at = 0; at <= header.size();) {
    size_t end = header.find(';', at);
    if (end == std::string_view::npos) end = header.size();
    std::string_view name = header.substr(at, end - at);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (!name.empty()) names.emplace_back(name);
    at = end + 1;
  }
  return names;
}

PropfindReply BuildPropfindReply(const ServerModel& model, const PropfindRequest& request) {
  PropfindReply reply;
  if (request.depth < 0 || request.depth > 1) {
    reply.result = {kStatusHttpFailure, kHttpBadRequest, 0};
    return reply;
  }
  const auto target = model.GetByHandle(request.handle);
  if (!target) {
    reply.result = {kStatusHttpFailure, kHttpNotFound, 0};
    return reply;
  }
  const ServerInfo info = model.Info();
  if (!(model.RightsOf(info.currentUser, target->id) & kRightRead)) {
    reply.result = {kStatusHttpFailure, kHttpForbidden, 0};
    return reply;
  }
  const ClassTable classes = model.Classes();
  const bool asked = !request.names.empty();
  const auto& names = asked ? request.names : DefaultNames();
  ReplyWriter writer(model, info);
  std::string& out = reply.body;
  out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<multistatus>\n";
  if (request.depth == 0) {
    writer.WriteResponse(out, *target, names, asked);
  } else {
    const auto children = model.Children(target->id);
    out.reserve(out.size() + children.size() * 512);
    if (InScope(classes, *target, request.classScope)) writer.WriteResponse(out, *target, names, asked);
    for (uint32_t id : children) {
      const auto child = model.Get(id);
      if (!child || !InScope(classes, *child, request.classScope)) continue;
      if (!(model.RightsOf(info.currentUser, id) & kRightRead)) continue;
      writer.WriteResponse(out, *child, names, asked);
    }
  }
  out += "</multistatus>\n";
  return reply;
}

}  // namespace vnclient::model
