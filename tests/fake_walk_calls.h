// An in-memory tree of folders, files and links behind the calls of
// textfile/walk_calls.h, linked with the link walk in place of the
// system's: owners and modes are whatever a test sets, so the walk's
// judgement runs as any user, without root. It holds what the walk relies
// on of the kernel: O_NOFOLLOW gives ELOOP at a link, O_CREAT makes a file
// of the user's, "." and "..", a link's text of any length (longer than the
// kernel would keep), procfs links that lead to their inode whatever their
// text, and the refusal of protected_regular at the level set. Every call
// is counted, and a hook may change the tree before a chosen call.
#ifndef LEXICUT_TESTS_FAKE_WALK_CALLS_H
#define LEXICUT_TESTS_FAKE_WALK_CALLS_H

#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace fake_walk {

// Clears the tree to a root folder (755, root's), which is the current
// folder too; the user is root, protected_regular 0.
void reset();
void set_user(uid_t uid);
void set_protected_regular(int level);

// Made from the current folder; a path's folders must exist.
void make_folder(const std::string& path, mode_t mode, uid_t owner);
void make_file(const std::string& path, mode_t mode, uid_t owner, bool fifo = false);
void make_link(const std::string& path, const std::string& text, uid_t owner);
// A link of procfs, in a folder of procfs: it leads to target whatever its
// text says.
void make_proc_link(const std::string& path, const std::string& target);
void make_proc_folder(const std::string& path);
void remove(const std::string& path);
void set_current(const std::string& folder);

// The path from the root of what fd holds ("/shared/a.txt"), "" if none.
std::string path_of_descriptor(int fd);
bool exists(const std::string& path);
int open_descriptors();
// Calls made since the last reset: all of them, and openat alone.
int calls();
int openat_calls();
// Before the call-th call (counted from 1), hook runs; once.
void before_call(int call, std::function<void()> hook);
// The next count calls of openat that are not O_PATH fail with EINTR.
void interrupt_opens(int count);

}  // namespace fake_walk

#endif
