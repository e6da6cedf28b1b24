#include "archive/Verify.h"
namespace archive {
VerifyReport VerifyArchive(const VerifyOptions&) { return {"не готово"}; }
std::string VerifyJson(const VerifyReport&) { return {}; }
std::string VerifyText(const VerifyReport&) { return {}; }
}
