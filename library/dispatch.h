// Which extractor runs a job for an archive type, and the password setting.
// Free of the GUI so that the command line shares it.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "library/base/awkmain.h"

namespace vorpex {

// Passwords from VORPEX_PASSWORDS (newline-separated, empty lines skipped).
// They are never printed or logged.
std::vector<std::string> PasswordsSetting();

// The extractor for an archive type with its standard settings, or null when
// no reader of that type is built in (jobs then refuse it like an
// unsupported type).
std::unique_ptr<TUnBase> CreateExtractor(TArcType type, TObject* owner);

// Types whose reader the command line runs although the jobs of the
// progress window refuse them (CanExtract and CanTest stay false).
bool ReadByCommandOnly(TArcType type);

}  // namespace vorpex
