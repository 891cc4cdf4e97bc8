// app/shell/redaction.h
// Masks key material and credentials in text before it reaches the log or the diagnostic bundle.
#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace korvex::shell {

// Private-key blocks, whole lines that hold a credential field ("password: ...", "令牌=..."), compact web
// tokens and runs of 40 or more token characters, each replaced by a bracketed Chinese mask.
//   "api_key = abc"  -> "[已脱敏：授权或凭据信息]"
QString redact_sensitive(const QString& value);
std::string redact_sensitive(std::string_view value);

}  // namespace korvex::shell
