// The desktop client's MIME mail object: an Internet mail file (RFC 822 text with MIME sections)
// read into a tree of entities. The mail object loads the file and hands out its root
// entity; the root entity answers the header texts and its top-level section list; each section
// answers its decoded text, its type and disposition, its nested sections and, when it is an
// attachment, an attachment view that saves the decoded bytes into a file.
//
// Every text crosses as a BSTR the caller frees; only S_OK counts as success.
#pragma once

#include "platform/ole.h"

struct IMimeMailEntity;
struct IMimeMailPartList;
struct IMimeMailPart;
struct IMimeMailAttachment;

constexpr CLSID CLSID_MimeMail = {0x0D7AE923, 0x67FE, 0x11D4, {0x9A, 0x2C, 0x00, 0xA0, 0xCC, 0x33, 0x61, 0x3B}};
constexpr IID IID_IMimeMail = {0x0D7AE922, 0x67FE, 0x11D4, {0x9A, 0x2C, 0x00, 0xA0, 0xCC, 0x33, 0x61, 0x3B}};
constexpr IID IID_IMimeMailEntity = {0x6C1B3A40, 0x5E2D, 0x4F7A, {0x9B, 0x61, 0x0E, 0x4D, 0x2A, 0x7C, 0x91, 0x01}};
constexpr IID IID_IMimeMailPartList = {0x6C1B3A41, 0x5E2D, 0x4F7A, {0x9B, 0x61, 0x0E, 0x4D, 0x2A, 0x7C, 0x91, 0x01}};
constexpr IID IID_IMimeMailPart = {0x6C1B3A42, 0x5E2D, 0x4F7A, {0x9B, 0x61, 0x0E, 0x4D, 0x2A, 0x7C, 0x91, 0x01}};
constexpr IID IID_IMimeMailAttachment = {0x6C1B3A43, 0x5E2D, 0x4F7A, {0x9B, 0x61, 0x0E, 0x4D, 0x2A, 0x7C, 0x91, 0x01}};

// A mail file larger than this is not loaded.
inline constexpr unsigned long long kMimeMailMaxFileBytes = 64ull << 20;

struct IMimeMail : public IUnknown {
  // The loaded mail's top entity; E_UNEXPECTED before a successful Load.
  virtual HRESULT STDMETHODCALLTYPE GetRootEntity(IMimeMailEntity** root) = 0;
  // The Windows path of the mail file (an empty or null text for none).
  virtual HRESULT STDMETHODCALLTYPE SetFileName(BSTR path) = 0;
  // Reads and parses the file: negative when it cannot be read or holds no mail.
  virtual HRESULT STDMETHODCALLTYPE Load() = 0;
};

// The mail itself. Address texts hold one mailbox a line (line feed separated), each
// "Name <address>" or a bare address, groups flattened; names are decoded and never carry
// '<', '>', '[' or ']' (they are left out). Texts are empty when the header is missing.
struct IMimeMailEntity : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetToText(BSTR* text) = 0;
  // The first mailbox of "From".
  virtual HRESULT STDMETHODCALLTYPE GetFirstSenderText(BSTR* text) = 0;
  // The decoded subject.
  virtual HRESULT STDMETHODCALLTYPE GetSubject(BSTR* text) = 0;
  // The top-level sections: a multipart mail's children, else a list of the one body section.
  virtual HRESULT STDMETHODCALLTYPE GetPartList(IMimeMailPartList** parts) = 0;
  // The first (topmost, most recent) header of that name, unfolded; empty when missing.
  virtual HRESULT STDMETHODCALLTYPE GetHeaderValue(BSTR name, BSTR* text) = 0;
  // The first mailbox of "Sender", else the address of "Return-Path".
  virtual HRESULT STDMETHODCALLTYPE GetSecondSenderText(BSTR* text) = 0;
  // "Importance", else "high" or "low" from "X-Priority" 1-2 or 4-5.
  virtual HRESULT STDMETHODCALLTYPE GetImportanceText(BSTR* text) = 0;
  // The "Date" header as written (unfolded).
  virtual HRESULT STDMETHODCALLTYPE GetDateText(BSTR* text) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCcText(BSTR* text) = 0;
};

struct IMimeMailPartList : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetCount(LONG* count) = 0;
  // The section at the zero-based index; E_INVALIDARG outside the list.
  virtual HRESULT STDMETHODCALLTYPE GetItem(LONG index, IMimeMailPart** part) = 0;
};

struct IMimeMailPart : public IUnknown {
  // A leaf section's content, transfer-decoded and read in its charset (unknown charsets as
  // Windows-1252); for "message/rfc822" the whole enclosed mail (its bytes read as UTF-8
  // when they are, else one character a byte); empty for containers.
  virtual HRESULT STDMETHODCALLTYPE GetText(BSTR* text) = 0;
  // "type/subtype" in lower case, without parameters.
  virtual HRESULT STDMETHODCALLTYPE GetContentType(BSTR* text) = 0;
  // The disposition type in lower case ("inline", "attachment", ...); empty when none.
  virtual HRESULT STDMETHODCALLTYPE GetDisposition(BSTR* text) = 0;
  // The sections of a "multipart/" section; E_NOINTERFACE for other sections.
  virtual HRESULT STDMETHODCALLTYPE GetSubPartList(IMimeMailPartList** parts) = 0;
  // S_OK for a leaf section that is an attachment: disposition "attachment", a file name or
  // name given, or content that is not text. E_NOINTERFACE otherwise.
  virtual HRESULT STDMETHODCALLTYPE GetAttachment(IMimeMailAttachment** attachment) = 0;
  // The "Content-ID" without its angle brackets; empty when none.
  virtual HRESULT STDMETHODCALLTYPE GetContentId(BSTR* text) = 0;
  // Writes the section's bytes into the stream: a leaf's content transfer-decoded (not read
  // in its charset), an enclosed mail as its bytes, unconverted; E_NOINTERFACE for containers.
  virtual HRESULT STDMETHODCALLTYPE WriteBytes(IStream* stream) = 0;
  // The enclosed mail of a "message/rfc822" section; E_NOINTERFACE for other sections.
  virtual HRESULT STDMETHODCALLTYPE GetEnclosedMail(IMimeMailEntity** mail) = 0;
};

struct IMimeMailAttachment : public IUnknown {
  // The content type's "name" parameter.
  virtual HRESULT STDMETHODCALLTYPE GetName(BSTR* text) = 0;
  // The disposition's "filename" parameter.
  virtual HRESULT STDMETHODCALLTYPE GetFileName(BSTR* text) = 0;
  // Writes the decoded content into the file at the Windows path (replacing it); negative on
  // failure.
  virtual HRESULT STDMETHODCALLTYPE SaveToFile(BSTR path) = 0;
};
