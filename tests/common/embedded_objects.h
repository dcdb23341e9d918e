// The embedded-object builders of the sample files (samples/builders/embedded_objects.h),
// under the names the tests use.
#pragma once

#include "samples/builders/embedded_objects.h"

namespace vntest {

using vnsamples::Dib24;
using vnsamples::EmbeddedObjectStorage;
using vnsamples::kMetaRectangle;
using vnsamples::kMetaSetWindowExt;
using vnsamples::Metafile;
using vnsamples::MetafileRecord;
using vnsamples::PresentationStream;
using vnsamples::PutLe;

}  // namespace vntest
