// Crash tests stop a child process dead before its N-th durable write (VN_TEST_STOP_AT_WRITE=N),
// as a kill or a power cut would, to show what each earlier write left behind. File writes
// and registry commits are counted together.
#pragma once

namespace vnp {

void StopIfTestSaysSo();

}  // namespace vnp
