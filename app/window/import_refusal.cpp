/*
 * Words a failed file's refusal, gathers its details, and rethrows the failure under that wording
 * with the path nested as a cause, which refusal_details can later list.
 */
#include "app/window/import_refusal.h"

#include "app/model/text.h"
#include "app/shell/job_thread.h"
#include "app/sources/pdf_document.h"
#include "app/three_d/mesh_files.h"
#include "platform/path_text.h"

#include <filesystem>

namespace korvex::window {

std::string refusal_text(const std::string& file_name, const std::exception& error)
{
    std::string sentence = shell::is_user_error(error) ? model::trim_text(error.what()) : std::string();
    // An error of ours with a blank message also gets the general sentence.
    if (sentence.empty())
        sentence = FILE_UNREADABLE;
    // The quoted name is the test, so a sentence already built here for the same file comes back
    // unchanged instead of gaining a second prefix.
    if (sentence.find("“" + file_name + "”") != std::string::npos)
        return sentence;
    return "无法导入“" + file_name + "”：" + sentence;
}

std::string refusal_details(const std::exception& error)
{
    std::string details;
    if (!shell::is_user_error(error))
        details += error.what();
    for (const std::string& cause : error_causes(error)) {
        if (!details.empty())
            details += '\n';
        details += cause;
    }
    return details;
}

// The bare throw below needs an exception in flight; called outside a handler, it would end the
// program through std::terminate.
void rethrow_naming(const std::string& path)
{
    const std::string name = platform::readable_name(std::filesystem::path(path).filename().native());
    const std::string cause = "文件：" + platform::readable_name(path);
    try {
        // Handlers are tried from top to bottom. The std::exception one must stay last, because it
        // would match the kinds above it and turn them into a plain UserError.
        throw;
    } catch (const Interrupted&) {
        throw;
    } catch (const MissingFile& error) {
        throw_with_cause(MissingFile(error.path(), refusal_text(name, error)), cause);
    } catch (const OsError& error) {
        throw_with_cause(error.reworded(refusal_text(name, error)), cause);
    } catch (const TimedOut& error) {
        throw_with_cause(TimedOut(refusal_text(name, error)), cause);
    } catch (const sources::PdfError& error) {
        throw_with_cause(sources::PdfError(refusal_text(name, error)), cause);
    } catch (const three_d::MeshFileError& error) {
        throw_with_cause(three_d::MeshFileError(refusal_text(name, error)), cause);
    } catch (const UserError& error) {
        throw_with_cause(UserError(refusal_text(name, error)), cause);
    } catch (const Error&) {
        throw;  // our own modules' contract, not the file's fault
    } catch (const std::exception& error) {
        throw_with_cause(UserError(refusal_text(name, error)), cause);
    }
}

}  // namespace korvex::window
