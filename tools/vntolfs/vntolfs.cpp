// VnToLfs.exe: the collection download tool, as far as the system sees it: how it was started.
#include "tools/argument_record/argument_record.h"

int main(int argc, char** argv) { return vntools::RecordRunAndExit(argc, argv); }
