// platform/processes.h
// The running processes of this machine, read from /proc.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvex::platform {

struct ProcessInfo {
    int pid = 0;
    std::filesystem::path image;  // the executable; empty when the process is not ours to inspect
};

// OsError when the process list itself cannot be read.
std::vector<ProcessInfo> list_processes();

// The program's images in an installation folder: `top_files` directly in it, anything below `sub_folders`.
struct ProgramImages {
    std::vector<std::string> top_files;
    std::vector<std::string> sub_folders;
};

// The first process, other than this one and `ignore_pid`, whose image is one of `images` in `folder` (made
// absolute and normalised, links not resolved). Images whose file name begins with "unins" (any case) never count,
// nor processes whose image cannot be read (another user's). A sibling folder that merely begins with the same
// name does not match.
std::optional<ProcessInfo> find_program_process(const std::filesystem::path& folder, int ignore_pid,
                                                const ProgramImages& images);

// A process watched through a pidfd taken while it lives: a pid reused later is never mistaken for it.
class ProcessWatch {
public:
    // nullopt when no such process is there (any more).
    static std::optional<ProcessWatch> open(int pid);
    ProcessWatch(ProcessWatch&& other) noexcept;
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;
    ProcessWatch& operator=(ProcessWatch&&) = delete;
    ~ProcessWatch();

    // Waits up to `seconds`; true once the process has ended.
    bool wait_for(double seconds) const;
    int fd() const { return m_fd; }

private:
    explicit ProcessWatch(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

// Makes this process the first the kernel ends when the machine runs out of memory (a disposable worker whose
// reading of a huge model must not take the window down with it). False where the kernel does not allow it.
bool offer_to_out_of_memory_killer();

// The memory a process holds in RAM now (its resident set), in bytes; nullopt once it has ended or when it is not
// ours to inspect.
std::optional<std::uint64_t> resident_memory(int pid);

// How many processes the kernel has ended for want of memory since the machine started; nullopt where it does not
// say. A rise across a child's death tells the kernel's kill from another's.
std::optional<std::uint64_t> out_of_memory_kills();

// Asks the kernel to kill this process when `parent` ends, whatever state it is in (stopped or not), and ends it
// now when `parent` is already gone. The kernel ties the signal to the thread that started us: the parent starts
// such children from a thread that lives as long as it does.
void end_with_parent(int parent);

// The memory the machine can still give to programs without swapping (the kernel's own estimate), in bytes;
// nullopt where the kernel gives none.
std::optional<std::uint64_t> available_memory();

}  // namespace korvex::platform
