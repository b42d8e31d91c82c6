#include "ZException.h"
#include "platform/ZPlatformFile.h"

// raise() is the first virtual function: defined here, the vtables are emitted once.
void ZException::raise() const { throw *this; }

ZUString ZException::inq_message() const {
  ZUString message(u"ZException: ");
  message << (m_tag ? m_tag : "") << ", " << m_id;
  return message;
}

ZFileException::ZFileException(const ZFileLocation& location, int id)
    : ZException("FILE", id), m_location(location) {}

void ZFileException::raise() const { throw *this; }

ZUString ZFileException::inq_message() const {
  // In the order of the ids k_missing_file to k_corrupt_data.
  static const char* const k_texts[] = {"Missing file: ", "Failed to open file for reading: ",
                                        "Failed to open file for writing: ",
                                        "Corrupt data in file: "};
  static_assert(sizeof k_texts / sizeof k_texts[0] == k_corrupt_data + 1, "a text per id");
  ZUString message(u"ZFileException: ");
  // Unsigned, so that a negative id takes the general form too.
  if (static_cast<unsigned int>(m_id) <= static_cast<unsigned int>(k_corrupt_data))
    message << k_texts[m_id];
  else
    message << "Unknown error (id=" << m_id << ") with file: ";
  message << m_location.inq_path();
  return message;
}

// The base is made first and reads the error code before the location is copied, whose
// allocation could change it.
ZCrtErrorException::ZCrtErrorException(const ZFileLocation& location)
    : ZException("CRTERROR", zplatform::last_error()), m_location(location) {}

void ZCrtErrorException::raise() const { throw *this; }

ZUString ZCrtErrorException::inq_message() const {
  char text[256];
  zplatform::error_text(m_id, text, static_cast<int>(sizeof text));
  ZUString message(u"ZCrtErrorException: ");
  message << text;
  return message;
}
