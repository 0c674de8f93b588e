/*
 * Settings library: INI files with profile semantics. Sections and keys are case-insensitive,
 * an absent text key reads as the empty text, numbers are read in the given radix.
 * Other sections, keys and comments are kept; every write replaces the file atomically.
 *
 * A path that does not exist reads as an empty file. Anything else that is not a regular file
 * (a folder, a device, a FIFO), a file larger than CIni::kMaxFileBytes and a file that cannot be
 * read are refused: reads give their defaults, writes return false and leave the path as it is,
 * and LastError() says why. At most one byte past the limit is ever read.
 */
#ifndef QUEL_SETTINGS_H
#define QUEL_SETTINGS_H

#include "quelExport.h"

#ifdef __cplusplus
#include <memory>
#include <string>

class QUEL_API CIni {
 public:
  CIni();
  ~CIni();
  CIni(const CIni&) = delete;
  CIni& operator=(const CIni&) = delete;

  void SetPathName(const char* path);
  const std::string& GetPathName() const;

  int GetInt(const char* section, const char* key, int defaultValue, int radix = 10) const;
  double GetDouble(const char* section, const char* key, double defaultValue) const;
  std::string GetString(const char* section, const char* key, const char* defaultValue = nullptr) const;
  bool GetBool(const char* section, const char* key, bool defaultValue) const;

  bool WriteInt(const char* section, const char* key, int value, int radix = 10);
  /* precision < 0: the shortest text that reads back as the same double */
  bool WriteDouble(const char* section, const char* key, double value, int precision = -1);
  bool WriteString(const char* section, const char* key, const char* text);
  bool WriteBool(const char* section, const char* key, bool value);

  bool IsSectionExist(const char* section) const;
  bool IsKeyExist(const char* section, const char* key) const;

  /* Whether the file can be read: true for a readable regular file within the limit and for a
     path that does not exist; false with the reason in LastError() otherwise. */
  bool IsReadable() const;
  /* Why the last operation of this object could not read or write its file, or refused a
     section or key name; "" after one that could. Valid until the object's next operation. */
  const char* LastError() const;

  static constexpr long long kMaxFileBytes = 16LL * 1024 * 1024;

  /* "1", "true", "yes", "on" (any case, surrounding blanks ignored) are true; "0", "false",
     "no", "off" false; anything else gives the default. */
  static bool StringToBool(const char* text, bool defaultValue = false);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
#endif

#endif
