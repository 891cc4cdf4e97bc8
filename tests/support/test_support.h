// tests/support/test_support.h
// What many tests need: the shared fixture files and a temporary folder that cleans up after itself.
#pragma once

#include "platform/errors.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvex::testing {

// ../shared/fixtures beside the checkout, or $KORVEX_FIXTURES. Read only: copy before changing.
std::filesystem::path fixtures_dir();

// A fresh folder under the temporary folder, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// Sets an environment variable (unsets it for nullptr) until the object goes, then restores the old value.
//   TempDir tmp; ScopedEnv isolated("TMPDIR", tmp.path().c_str());  // lock files and mutexes of this test only
class ScopedEnv {
public:
    ScopedEnv(std::string name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

void write_text(const std::filesystem::path& path, const std::string& bytes);

// Names under `folder` ending in `extension` (".jpg") that are no files: a FIFO without a writer, a link to it,
// and links to /dev/zero and /dev/urandom. A reader of the user's files must refuse each at once.
std::vector<std::filesystem::path> make_non_files(const std::filesystem::path& folder, const std::string& extension);

// The sentence of the UserError `call` ends in (`accepted` when none). A call still running after the hang guard
// (an open waiting for a FIFO's writer) is let go by a writer, and gives "waited".
std::string refusal_without_waiting(const std::filesystem::path& path, const std::function<void()>& call,
                                    const std::string& accepted = "ok");

// A PDF written byte by byte: object i + 1 is objects[i], object 1 the catalog; with an exact cross-reference table,
// so that no reader needs to repair it.
std::string pdf_from_objects(const std::vector<std::string>& objects);

// Whether process `pid` has ended: gone, or a zombie its parent (or the one it was left to) has not reaped yet.
bool process_ended(int pid);
// The first process whose parent is `parent`, or 0.
int child_of(int parent);

// The process's peak resident memory in KiB (-1 where unknown), and its reset to what the process holds now
// (Linux keeps the peak until told to start again); false when the peak cannot be reset.
std::int64_t peak_memory_kib();
bool reset_peak_memory();

// The sentence of the UserError that `call` throws, or `accepted` when it throws none.
template <class F>
std::string user_error_of(F&& call, const std::string& accepted = "ok")
{
    try {
        call();
    } catch (const UserError& error) {
        return error.what();
    }
    return accepted;
}

}  // namespace korvex::testing
