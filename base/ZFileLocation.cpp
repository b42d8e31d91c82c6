/*
 * Splits a path text into drive or server, directory and name, and joins the three again on
 * request. The constructor parses by calling the setters, which keep the forms the rest relies on:
 * a directory taken in through set_directory ends in "\", and a server is stored in m_drive with
 * its leading "\\". The queries work from the three strings alone and cache nothing, so a change
 * to one part shows in the next inq_path.
 */
#include "ZFileLocation.h"

static_assert(sizeof(ZFileLocation) == 3 * sizeof(ZUString),
              "a host hands locations over by layout: three strings and nothing else");

namespace {

const char16_t k_separator = u'\\';

ZUString with_backslashes(const ZUString& text) {
  ZUString s(text);
  if (s.find(u'/') >= 0) s.replace(ZUString(u"/"), ZUString(u"\\"));
  return s;
}

// Drive, then the one separator a server needs before a relative directory.
ZUString drive_part(const ZFileLocation& location) {
  ZUString out(location.m_drive);
  if (location.m_drive.inq_char(0) == k_separator && location.m_directory.inq_length() > 0 &&
      location.m_directory.inq_char(0) != k_separator)
    out += k_separator;
  return out;
}

}  // namespace

ZFileLocation::ZFileLocation(const ZUString& path, bool is_directory) {
  ZUString s = with_backslashes(path);
  int length = s.inq_length();
  int start = 0;
  // From here on start marks where the directory or name begins, after "C:" or the server. Short
  // paths rely on inq_char finding no match past the end of the text.
  if (s.inq_char(1) == u':') {
    set_drive_letter(s.inq_char(0));
    start = 2;
  } else if (s.inq_char(0) == k_separator && s.inq_char(1) == k_separator) {
    int p = s.find(k_separator, 2);
    if (p >= 0) {
      set_server(s.inq_substring(2, p - 2));
      start = p;
    } else {
      set_server(s.inq_substring(2, -1));
      // "\\srv" alone has its last separator at 1, inside the prefix; with start at 5 the test
      // below sees last < start and leaves directory and name empty.
      start = length;
    }
  }
  int last = s.find_last(k_separator);
  // No separator after the prefix: the directory stays empty, because set_directory would turn
  // empty text into the root. "C:a.tif" thus stays relative to the drive.
  if (last < start) {
    set_name(s.inq_substring(start, -1));
  } else if (last == start) {
    set_directory(ZUString(u"\\"));
    set_name(s.inq_substring(last + 1, -1));
  } else {
    // "C:\photos\a.tif" has start 2 and last 9, so 8 characters give "\photos\" and the rest gives
    // "a.tif".
    set_directory(s.inq_substring(start, last - start + 1));
    set_name(s.inq_substring(last + 1, -1));
  }
  // "C:\photos" was parsed as directory "\" and name "photos"; this makes it "\photos\". After a
  // final "\" the name is empty and nothing moves.
  if (is_directory) name_to_directory();
}

// Compares the parts, not the joined text: on a server, "photos\" and "\photos\" give the same
// inq_path but are unequal here.
bool ZFileLocation::operator==(const ZFileLocation& other) const {
  return m_drive.compare_no_case(other.m_drive) == 0 &&
         m_directory.compare_no_case(other.m_directory) == 0 &&
         m_name.compare_no_case(other.m_name) == 0;
}

ZUString ZFileLocation::inq_path() const {
  ZUString out = drive_part(*this);
  out += m_directory;
  out += m_name;
  return out;
}

ZUString ZFileLocation::inq_directory_path() const {
  ZUString out = drive_part(*this);
  int n = m_directory.inq_length();
  if (n > 1 && m_directory.inq_char(n - 1) == k_separator)
    out += m_directory.inq_substring(0, n - 1);
  else
    out += m_directory;
  return out;
}

ZUString ZFileLocation::inq_display_name() const {
  ZUString out(m_name);
  out << u" - " << m_drive << m_directory;
  return out;
}

// Splits at the same dot as inq_extension, so the two results joined give the name back:
// "a.tar.gz" is "a.tar" and ".gz", and ".cfg" is an empty base name and ".cfg".
ZUString ZFileLocation::inq_base_name() const {
  int dot = m_name.find_last(u'.');
  if (dot < 0) return m_name;
  return m_name.inq_substring(0, dot);
}

ZUString ZFileLocation::inq_extension() const {
  int dot = m_name.find_last(u'.');
  if (dot < 0) return ZUString();
  return m_name.inq_substring(dot, -1);
}

char16_t ZFileLocation::inq_drive_letter() const {
  return m_drive.inq_char(1) == u':' ? m_drive.inq_char(0) : char16_t(0);
}

ZUString ZFileLocation::inq_server() const {
  if (m_drive.inq_char(0) == k_separator && m_drive.inq_char(1) == k_separator)
    return m_drive.inq_substring(2, -1);
  return ZUString();
}

bool ZFileLocation::inq_is_empty() const {
  return m_drive.inq_length() == 0 && m_directory.inq_length() == 0 &&
         m_name.inq_length() == 0;
}

void ZFileLocation::set_drive_letter(char16_t letter) {
  const char16_t text[] = {letter, u':', 0};
  m_drive = text;
}

// Drive letter and server share m_drive, so setting one replaces the other.
void ZFileLocation::set_server(const ZUString& server) {
  if (server.inq_length() == 0) {
    m_drive.clear();
    return;
  }
  ZUString drive(u"\\\\");
  drive += server;
  m_drive = drive;
}

void ZFileLocation::set_directory(const ZUString& directory) {
  ZUString d = with_backslashes(directory);
  int n = d.inq_length();
  if (n == 0 || d.inq_char(n - 1) != k_separator) d += k_separator;
  m_directory = d;
}

void ZFileLocation::set_name(const ZUString& name) { m_name = name; }

void ZFileLocation::set_extension(const ZUString& extension) {
  // Only the last extension goes: "a.tar.gz" set to "tif" becomes "a.tar.tif".
  remove_extension();
  if (extension.inq_length() == 0) return;
  ZUString name(m_name);
  if (extension.inq_char(0) != u'.') name += u'.';
  name += extension;
  m_name = name;
}

void ZFileLocation::remove_extension() {
  int dot = m_name.find_last(u'.');
  if (dot >= 0) m_name = m_name.inq_substring(0, dot);
}

void ZFileLocation::clear() {
  m_drive.clear();
  m_directory.clear();
  m_name.clear();
}

void ZFileLocation::name_to_directory() {
  // Without this test an empty name would add a second "\" to the directory.
  if (m_name.inq_length() == 0) return;
  ZUString d(m_directory);
  d << m_name << u"\\";
  m_directory = d;
  m_name.clear();
}

void ZFileLocation::directory_to_name() {
  int n = m_directory.inq_length();
  if (n == 0) return;
  int e = n - 1;
  if (m_directory.inq_char(e) == k_separator) --e;
  int j = e;
  while (j >= 0 && m_directory.inq_char(j) != k_separator) --j;
  // Covers the root, where j starts at -1, and a single relative component such as "photos\".
  if (j < 0) return;
  // For "\photos\raw\" e is 10 and j is 7, giving the name "raw" and the directory "\photos\".
  // Both are cut out before either member is assigned.
  ZUString name = m_directory.inq_substring(j + 1, e - j);
  ZUString directory = j == 0 ? ZUString(u"\\") : m_directory.inq_substring(0, j + 1);
  m_name = name;
  m_directory = directory;
}

bool ZFileLocation::to_parent_directory() {
  int n = m_directory.inq_length();
  if (n == 0) return false;
  int e = n - 1;
  if (m_directory.inq_char(e) == k_separator) --e;
  // The root "\" leaves e at -1 and ends here, so a loop climbing from a rooted directory stops
  // once it has reached the root.
  if (e <= 0) return false;
  while (e >= 0 && m_directory.inq_char(e) != k_separator) --e;
  if (e <= 0)
    m_directory = ZUString(u"\\");
  else
    m_directory = m_directory.inq_substring(0, e + 1);
  return true;
}

// The directory must already end in "\" or be empty, since no separator is put before component.
void ZFileLocation::add_directory(const ZUString& component) {
  ZUString d(m_directory);
  d << component << u"\\";
  m_directory = d;
}

// The mark follows the extension, so "a.tif" becomes "a.tif~" and inq_extension then answers
// ".tif~".
void ZFileLocation::append_tilde_to_name() { m_name += u'~'; }

void ZFileLocation::append_plus_to_name() { m_name += u'+'; }
