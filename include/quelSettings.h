/*
 * Settings library: INI files with profile semantics. Sections and keys are case-insensitive,
 * an absent text key reads as the empty text, numbers are read in the given radix.
 * Other sections, keys and comments are kept; every write replaces the file atomically.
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

  /* "1", "true", "yes", "on" (any case, surrounding blanks ignored) are true; "0", "false",
     "no", "off" false; anything else gives the default. */
  static bool StringToBool(const char* text, bool defaultValue = false);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
#endif

#endif
