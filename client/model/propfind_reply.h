// PROPFIND requests over the model and their WebDAV multistatus replies, as the server
// sends them: UTF-8, no namespace prefixes, one "response" per object with its "href"
// (the server URL and the object's handle), a "propstat" of the properties found with the
// status line "HTTP/1.1 200 OK" and, when some asked-for names have no value, a second
// "propstat" listing them empty with "HTTP/1.1 404 Not Found". Object references are
// "vnref" elements with a "handle" attribute and a "displayname" child; texts that hold
// markup characters are CDATA sections; lists ("to", "cc", multi-valued properties) are
// child elements.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/server_model.h"

namespace vnclient::model {

constexpr std::string_view kPropfindUrlPrefix = "PROPFIND/";
constexpr std::string_view kStatusLineOk = "HTTP/1.1 200 OK";
constexpr std::string_view kStatusLineNotFound = "HTTP/1.1 404 Not Found";

struct PropfindRequest {
  std::string handle;                   // the object asked about
  int depth = 0;                        // 0: the object; 1: its children
  std::vector<std::string> classScope;  // class names; empty: every class
  std::vector<std::string> names;       // property names; empty: the default set
  // The request's fetch masks ask for the server's standard properties: the default set
  // comes with the named ones.
  bool standardProperties = false;
  // The propstat of the names an item lacks stands before the one of its values, present
  // even when it names nothing (the protocol allows either order).
  bool failedPropstatFirst = false;
};

struct PropfindReply {
  OpResult result;   // status 0 with the body, else the server's answer
  std::string body;  // UTF-8 multistatus
};

// The names in a request body "<propfind><prop><a/><b/></prop></propfind>", in order.
std::vector<std::string> ParsePropfindBody(std::string_view body);
// "MailMessage;Document" -> {"MailMessage", "Document"}.
std::vector<std::string> SplitClassScope(std::string_view header);

// The body is written into `room` (cleared first), so that a caller can hand the room of an
// earlier body back for it.
PropfindReply BuildPropfindReply(const ServerModel& model, const PropfindRequest& request, std::string room = {});

// Appends text as element content: as it stands, or as CDATA when it holds markup.
void AppendXmlText(std::string& out, std::string_view text);

}  // namespace vnclient::model
