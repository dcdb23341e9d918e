// A picture pasted into an item's body, as Outlook writes one: an embedded static DIB at a
// rendering position, unnamed; and the checks of what the server gets for it: a BMP drawn
// from the object, "image/bmp" under the untitled picture's name, which an outside reader
// opens with the object's pixels.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/mapi.h"
#include "runtime_fixture.h"
#include "tests/common/embedded_objects.h"
#include "tests/common/outside_readers.h"
#include "tests/messages/outside_bmp_reader.h"
#include "vnclient/store_records.h"

namespace e2etest {

inline constexpr COLORREF kPictureLeft = RGB(255, 0, 0), kPictureRight = RGB(0, 0, 255);

// A static picture two pixels wide and one high, red then blue, of one inch by a half.
inline void PastePicture(IMessage* message, LONG renderedAt) {
  rttest::Ref<IAttach> attach;
  ULONG number = 0;
  ASSERT_EQ(message->CreateAttach(nullptr, 0, &number, attach.out()), S_OK);
  SPropValue values[2] = {};
  values[0].ulPropTag = PR_ATTACH_METHOD;
  values[0].Value.l = ATTACH_OLE;
  values[1].ulPropTag = PR_RENDERING_POSITION;
  values[1].Value.l = renderedAt;
  ASSERT_EQ(attach->SetProps(2, values, nullptr), S_OK);
  rttest::Ref<IStorage> object;
  ASSERT_EQ(attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IStorage, 0, MAPI_CREATE | MAPI_MODIFY, object.out_unknown()),
            S_OK);
  rttest::Ref<IStorage> picture;
  picture.p = vntest::EmbeddedObjectStorage(
      CLSID_StaticDib,
      {vntest::PresentationStream(CF_DIB, DVASPECT_CONTENT, 2540, 1270, vntest::Dib24(2, 1, {kPictureLeft, kPictureRight}))});
  ASSERT_NE(picture.p, nullptr);
  ASSERT_EQ(picture->CopyTo(0, nullptr, nullptr, object.p), S_OK);
  ASSERT_EQ(object->Commit(STGC_DEFAULT), S_OK);
  ASSERT_EQ(attach->SaveChanges(0), S_OK);
}

// The stored picture: its name, its rendering position and, drawn at the object's extent (one
// inch by a half at 96 dpi), the left half red, the right blue.
inline void ExpectPastedPicture(const vnclient::sim::StoreRecord& drawn, LONG renderedAt) {
  EXPECT_EQ(drawn.contentType, "image/bmp");
  EXPECT_EQ(drawn.fileName, "UntitledInlineImage.bmp");
  const auto position = drawn.properties.find("OLAttachRenderingPos");
  EXPECT_EQ(position != drawn.properties.end() ? position->second : "<none>", std::to_string(renderedAt));
  const vntest::OutsideBmpReading reading = vntest::ReadBmpWithPil(drawn.content, {{0, 0}, {95, 47}});
  VN_REQUIRE_OUTSIDE_READER(!reading.readerMissing, "python3-pil is missing");
  EXPECT_EQ(reading.exitStatus, 0) << reading.description;
  EXPECT_EQ(reading.description, "BMP RGB 96 48 (255, 0, 0) (0, 0, 255)\n");
}

}  // namespace e2etest
