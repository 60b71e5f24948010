/*
 * Names the updater on Linux; extern gives the constant external linkage.
 */
namespace update {
extern const char* const kUpdaterFileName;
const char* const kUpdaterFileName = "updater";
}  // namespace update
