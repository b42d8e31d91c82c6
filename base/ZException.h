#pragma once
#include "ZFileLocation.h"
#include "ZUString.h"

/// The base of the library's exceptions: a tag naming the kind of failure (a literal that
/// lives as long as the program; only the pointer is kept) and an error id whose meaning
/// depends on the tag. Thrown by value, caught by reference; raise() rethrows a copy as
/// the most derived type. There is no virtual destructor: never delete through a base
/// pointer.
class ZException {
 public:
  const char* m_tag;
  int m_id;

  ZException(const char* tag, int id) : m_tag(tag), m_id(id) {}
  ZException(const ZException& other) = default;
  ZException& operator=(const ZException& other) = default;

  /// Throws a copy of this object typed as the class it really is.
  [[noreturn]] virtual void raise() const;
  /// "ZException: " + tag + ", " + id.
  [[nodiscard]] virtual ZUString inq_message() const;
};

/// A failure concerning one file. Ids 0 to 3 have texts of their own ("Missing file: "
/// and so on); every other id, also a negative one, reads "Unknown error (id=...)".
/// The library throws 4 (create_directory on an empty location) and 5 (a failed move).
class ZFileException : public ZException {
 public:
  /// The ids with a text of their own.
  static constexpr int k_missing_file = 0;
  static constexpr int k_open_for_reading_failed = 1;
  static constexpr int k_open_for_writing_failed = 2;
  static constexpr int k_corrupt_data = 3;
  /// The ids the library throws, which read "Unknown error (id=...)".
  static constexpr int k_empty_location = 4;  // create_directory of an entirely empty location
  static constexpr int k_move_failed = 5;     // move_to whose rename failed

  ZFileLocation m_location;

  ZFileException(const ZFileLocation& location, int id);
  ZFileException(const ZFileException& other) = default;
  ZFileException& operator=(const ZFileException& other) = default;

  [[noreturn]] void raise() const override;
  /// "ZFileException: " + the id's text + the location's path.
  [[nodiscard]] ZUString inq_message() const override;
};

/// A failed runtime call: the id is the system's error code (errno) at construction, so
/// construct it right after the failing call, with the location already built.
class ZCrtErrorException : public ZException {
 public:
  ZFileLocation m_location;

  explicit ZCrtErrorException(const ZFileLocation& location);
  ZCrtErrorException(const ZCrtErrorException& other) = default;
  ZCrtErrorException& operator=(const ZCrtErrorException& other) = default;

  [[noreturn]] void raise() const override;
  /// "ZCrtErrorException: " + the system's text for the code; the location is not in it.
  [[nodiscard]] ZUString inq_message() const override;
};
