// A short tour of the utility library: a composed internal-error report, numbers
// formatted through a write stream, and a path through UTF-8 and back.

#include "ZMBString.h"
#include "ZProgramErrorOutput.h"
#include "ZString.h"
#include "ZUString.h"
#include "ZWStream.h"

int main() {
  // A failed check is reported on standard output and the program goes on.
  ZASSERT(1 + 1 == 3);

  ZString numbers;
  numbers << "255 in hex: ";
  base16(numbers);
  numbers << 255 << ", -1 as 64 bits: " << -1LL;
  base10(numbers);
  numbers << ", pi: " << 3.14159265 << ", ";
  exponent_on(numbers);
  numbers << 1234.5;
  exponent_off(numbers);
  numbers.set_width(8);
  numbers << "|right" << "|";
  newline(numbers);
  program_output(ZUString(static_cast<const char*>(numbers)));

  const ZUString path(u"C:\\Fotos\\K\u00E4fer \U0001F41E.CR2");
  const ZString utf8 = ZMBString(path);
  const ZUString back = from_mb(utf8);
  ZUString line;
  line << "UTF-8 bytes: " << utf8.inq_length() << ", round trip "
       << (back == path ? "exact" : "BROKEN") << "\n";
  program_output(line);
  return back == path ? 0 : 1;
}
