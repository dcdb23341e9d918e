/*
 * Keeps the fixed property lists of an event copy and answers two questions from them: which tags
 * to ask for, and which name stands behind a named tag. One function flattens the lists into a
 * single array, the other searches the named lists by property id. They share no state beyond
 * these constant tables. A list's entry and its name therefore have to stay together, since the id
 * in the table doubles as the id in the name.
 */
#include "messages/message_copy_lists.h"

// The array bounds come from the header. A list with fewer entries than its bound still compiles
// and is filled up with zero tags, so change the count together with the entries.
const ULONG kEventStandardTags[kEventStandardTagCount] = {
    0x0002000B, 0x0005000B, 0x000B0102, 0x000F0040, 0x0014000B, 0x00150040, 0x00170003, 0x00190040, 0x001A001F,
    0x00200102, 0x0023000B, 0x00250102, 0x00260003, 0x0029000B, 0x002B000B, 0x002E0003, 0x00300040, 0x00310102,
    0x00320040, 0x00360003, 0x0037001F, 0x00390040, 0x003B0102, 0x003D001F, 0x003F0102, 0x0040001F, 0x00410102,
    0x0042001F, 0x00430102, 0x0044001F, 0x0049001F, 0x004B001F, 0x004C0102, 0x004D001F, 0x004E0040, 0x004F0102,
    0x0050001F, 0x00510102, 0x00520102, 0x00560102, 0x00600040, 0x00610040, 0x00620003, 0x0063000B, 0x0064001F,
    0x0065001F, 0x0070001F, 0x00710102, 0x0072001F, 0x0073001F, 0x0074001F, 0x0075001F, 0x0076001F, 0x0077001F,
    0x0078001F, 0x007D001F, 0x0080001F, 0x0C17000B, 0x0C190102, 0x0C1A001F, 0x0C1D0102, 0x0C1E001F, 0x0C1F001F,
    0x0E01000B, 0x0E02001F, 0x0E03001F, 0x0E04001F, 0x0E060040, 0x0E070003, 0x0E080003, 0x0E090102, 0x0E0A0102,
    0x0E1B000B, 0x0E1D001F, 0x0E1F000B, 0x0E28001F, 0x0E29001F, 0x0FF70003, 0x0FF40003, 0x0FF90102, 0x0FFB0102,
    0x0FFF0102, 0x10090102, 0x1035001F, 0x1042001F, 0x10800003, 0x10810003, 0x10820040, 0x10830003, 0x10840003,
    0x10900003, 0x10910040, 0x10920003, 0x1094000B, 0x10950003, 0x10960003, 0x10981102, 0x30070040, 0x30080040,
    0x300B0102, 0x340D0003, 0x3711001F, 0x3FDE0003, 0x3FEF0040, 0x3FFA001F, 0x59020003, 0x59090003, 0x6644001F,
    0x6707001F, 0x69040102, 0x6905001F, 0x6E000102, 0x6E010003, 0x6E04000B, 0x6F020102, 0x6F040102, 0x6F060102,
    0x7D01000B};

// The ids of this list run from 0x8200 to 0x825A and those of the common list from 0x8501 to
// 0x859C, so an id belongs to one property set at most.
const ULONG kEventAppointmentTags[kEventAppointmentTagCount] = {
    0x8200000B, 0x82010003, 0x82020040, 0x82030003, 0x82050003, 0x8206000B, 0x82070003, 0x8208001F, 0x8209001F,
    0x820A000B, 0x820D0040, 0x820E0040, 0x82130003, 0x82140003, 0x8215000B, 0x82160102, 0x82170003, 0x82180003,
    0x82200040, 0x8223000B, 0x82240003, 0x82260040, 0x82280040, 0x8229000B, 0x822B000B, 0x8230001F, 0x82310003,
    0x8232001F, 0x82330102, 0x8234001F, 0x82350040, 0x82360040, 0x82370102, 0x8238001F, 0x823A000B, 0x823B001F,
    0x823C001F, 0x823D0003, 0x8240000B, 0x82410003, 0x8242001F, 0x8243001F, 0x8244000B, 0x82450003, 0x8246000B,
    0x8247001F, 0x8248001F, 0x8249001F, 0x82500040, 0x82510040, 0x82560003, 0x8257000B, 0x82590003, 0x825A000B};

// Two entries, 0x8539101E and 0x853A101E, are 8-bit multi-value texts already and stay so even
// when wide texts are asked for.
const ULONG kEventCommonTags[kEventCommonTagCount] = {
    0x85010003, 0x85020040, 0x8503000B, 0x8506000B, 0x850E000B, 0x85100003, 0x85110003, 0x85130102, 0x8514000B,
    0x8515000B, 0x85160040, 0x85170040, 0x85180003, 0x85190102, 0x851A0003, 0x851B0102, 0x851C000B, 0x851D0003,
    0x851E000B, 0x851F001F, 0x85200102, 0x8524001F, 0x8530001F, 0x8534001F, 0x8535001F, 0x8536001F, 0x8537001F,
    0x8538001F, 0x8539101E, 0x853A101E, 0x85400102, 0x85420003, 0x85431003, 0x85441003, 0x85451003, 0x85490040,
    0x85500003, 0x85510003, 0x85520003, 0x8554001F, 0x85600040, 0x85700003, 0x85780003, 0x8580001F, 0x8581001F,
    0x8582000B, 0x8583001F, 0x85840102, 0x85850102, 0x8586001F, 0x858C000B, 0x858E001F, 0x858F001F, 0x8590000B,
    0x8591001F, 0x85930003, 0x85951102, 0x8596001F, 0x85970003, 0x859A0003, 0x859B000B, 0x859C0102};

// Internet headers are named by string, so the ids given here merely tell the entries apart inside
// a copy.
const EventHeaderTag kEventHeaderTags[kEventHeaderTagCount] = {
    {0xA000101F, u"Keywords"}, {0xA002001F, u"Content-Type"}, {0xA003001F, u"Content-Class"}};

const GUID kPropSetAppointment = {0x00062002, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const GUID kPropSetCommon = {0x00062008, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const GUID kPropSetInternetHeaders = {0x00020386, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

// Changes the type half of a text tag and keeps its id: 0x0037001F becomes 0x0037001E, and
// 0xA000101F becomes 0xA000101E. Tags of other types pass unchanged.
ULONG Narrowed(ULONG tag, bool wideTexts) {
  if (wideTexts) return tag;
  if (PROP_TYPE(tag) == PT_UNICODE) return CHANGE_PROP_TYPE(tag, PT_STRING8);
  if (PROP_TYPE(tag) == PT_MV_UNICODE) return CHANGE_PROP_TYPE(tag, PT_MV_STRING8);
  return tag;
}

}  // namespace

// On success the caller owns the buffer and frees it with MAPIFreeBuffer; on failure a valid
// output pointer holds null.
HRESULT AllocEventCopyTags(bool wideTexts, SPropTagArray** tags) {
  if (!tags) return E_POINTER;
  *tags = nullptr;
  SPropTagArray* list = nullptr;
  if (FAILED(MAPIAllocateBuffer(CbNewSPropTagArray(kEventCopyTagCount), reinterpret_cast<void**>(&list))))
    return E_OUTOFMEMORY;
  ULONG at = 0;
  for (ULONG tag : kEventStandardTags) list->aulPropTag[at++] = Narrowed(tag, wideTexts);
  for (ULONG tag : kEventAppointmentTags) list->aulPropTag[at++] = Narrowed(tag, wideTexts);
  for (ULONG tag : kEventCommonTags) list->aulPropTag[at++] = Narrowed(tag, wideTexts);
  for (const EventHeaderTag& header : kEventHeaderTags) list->aulPropTag[at++] = Narrowed(header.tag, wideTexts);
  // Set from the running index, which ends at 118 + 54 + 62 + 3 = 237, the size allocated above.
  list->cValues = at;
  *tags = list;
  return S_OK;
}

// Compares ids without types, so a narrowed tag still finds its entry: 0x8208001E matches
// 0x8208001F and gives the id 0x8208 in the appointment set. The set and name returned point at
// constant tables and must not be freed. The outputs stay untouched when the answer is false.
bool EventCopyNameOf(ULONG tag, const GUID** set, ULONG* kind, LONG* id, const WCHAR** name) {
  for (ULONG listed : kEventAppointmentTags) {
    if (PROP_ID(listed) != PROP_ID(tag)) continue;
    *set = &kPropSetAppointment;
    *kind = MNID_ID;
    *id = static_cast<LONG>(PROP_ID(tag));
    *name = nullptr;
    return true;
  }
  for (ULONG listed : kEventCommonTags) {
    if (PROP_ID(listed) != PROP_ID(tag)) continue;
    *set = &kPropSetCommon;
    *kind = MNID_ID;
    *id = static_cast<LONG>(PROP_ID(tag));
    *name = nullptr;
    return true;
  }
  for (const EventHeaderTag& header : kEventHeaderTags) {
    if (PROP_ID(header.tag) != PROP_ID(tag)) continue;
    *set = &kPropSetInternetHeaders;
    *kind = MNID_STRING;
    *id = 0;
    *name = header.name;
    return true;
  }
  return false;
}
