// Internal: splitting a record line in place at ":".
#pragma once

namespace orbo::sdk {

// Splits `line` into exactly `want` fields (the ":" become NULs). Returns want, or -1 with the
// library code recorded (0x0D00 null arguments, 0x4000 another number of fields; the line is
// left as it was).
int SplitRecordInPlace(char* line, char** fields, int want);

}  // namespace orbo::sdk
