// Installation folders, output extensions and progress captions, for the rest of the library.
#pragma once

#include <string>

namespace quel {

// A value that begins with "[$SampleDir]" gets that token replaced by the sample folder: the
// parent of ProgramDir followed by "Sample" (/opt/suite/program gives /opt/suite/Sample).
// Unchanged when the value does not begin with the token or the folders are not available.
std::string ResolveSampleDir(const std::string& value);

// The sample folder itself; empty when the folders are not available.
std::string SampleDir();

// ProgramDir, TempDir and the INI folder (kind 11); empty when not available.
std::string ProgramDir();
std::string TempDir();
std::string IniDir();

// "HFA" -> ".img", "VELDORMSI" -> ".msi", "GTiff" -> ".tif", anything else "".
const char* OutputExtensionForDriver(const std::string& driverName);

// Extension (last '.' to the end, case-sensitive) -> driver name, else "". Static text.
const char* DriverForOutputPath(const char* path);

// The GBK bytes of a UTF-8 caption, converted once and kept for the life of the process, so
// callers may hand the pointer to the progress library and the band-math engine.
const char* Caption(const char* utf8);

}  // namespace quel
