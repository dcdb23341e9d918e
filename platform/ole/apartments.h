// The apartment bookkeeping other COM functions consult.
#pragma once

namespace vnp {

// Whether COM may be used on the calling thread: the thread initialised COM, or some
// thread of the process is in the multithreaded apartment (which every thread joins
// implicitly, as on Windows).
bool IsComUsableOnThisThread();

}  // namespace vnp
