// The walk's calls over a tree in memory. The walk passes openat one
// component at a time ("/", ".", ".." or a name), as the real calls are
// passed; anything else is a fault of the walk and fails with EINVAL.
#include "fake_walk_calls.h"

#include "textfile/os_file.h"
#include "textfile/walk_calls.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <vector>

namespace fake_walk {
namespace {

enum class Kind { Folder, File, Fifo, Link, ProcLink };

constexpr long PROCFS = 0x9fa0, EXT4 = 0xEF53;
constexpr int FIRST_FD = 100;

struct Inode {
    Kind kind = Kind::Folder;
    mode_t mode = 0755;
    uid_t uid = 0;
    std::string text;  // a link's
    int target = -1;   // a procfs link's inode
    bool procfs = false;
    int parent = 0;
    std::map<std::string, int> children;
};

struct State {
    std::vector<Inode> inodes = {Inode()};
    std::vector<int> descriptors;  // inode, or -1 once closed
    int current = 0;
    uid_t user = 0;
    int protected_regular = 0;
    int calls = 0, openat_calls = 0;
    int hook_call = 0;
    std::function<void()> hook;
    int interrupts = 0;
};

State& state()
{
    static State s;
    return s;
}

void count_call()
{
    State& s = state();
    ++s.calls;
    if (s.hook && s.calls == s.hook_call) {
        std::function<void()> hook = std::move(s.hook);
        s.hook = nullptr;
        hook();
    }
}

// The folder that path's last component is in, and that component; the
// folders on the way are taken as they are, links not followed.
int parent_of(const std::string& path, std::string* last)
{
    State& s = state();
    int at = path[0] == '/' ? 0 : s.current;
    std::size_t begin = 0;
    for (;;) {
        while (begin < path.size() && path[begin] == '/')
            ++begin;
        std::size_t end = path.find('/', begin);
        if (end == std::string::npos) {
            *last = path.substr(begin);
            return at;
        }
        std::string part = path.substr(begin, end - begin);
        at = part == "." ? at : part == ".." ? s.inodes[at].parent : s.inodes[at].children.at(part);
        begin = end + 1;
    }
}

int make(const std::string& path, Inode inode)
{
    State& s = state();
    std::string last;
    int parent = parent_of(path, &last);
    inode.parent = parent;
    if (s.inodes[parent].procfs)
        inode.procfs = true;
    s.inodes.push_back(inode);
    int id = static_cast<int>(s.inodes.size() - 1);
    s.inodes[parent].children[last] = id;
    return id;
}

int find(const std::string& path)
{
    std::string last;
    int parent = parent_of(path, &last);
    if (last.empty() || last == ".")
        return parent;
    auto found = state().inodes[parent].children.find(last);
    return found == state().inodes[parent].children.end() ? -1 : found->second;
}

int inode_of(int fd)
{
    State& s = state();
    std::size_t i = static_cast<std::size_t>(fd - FIRST_FD);
    if (fd < FIRST_FD || i >= s.descriptors.size() || s.descriptors[i] < 0)
        return -1;
    return s.descriptors[i];
}

int new_descriptor(int inode)
{
    State& s = state();
    s.descriptors.push_back(inode);
    return FIRST_FD + static_cast<int>(s.descriptors.size() - 1);
}

template <class T>
T failed(int code, T result)
{
    errno = code;
    return result;
}

// The folder of a call: the current one, or the descriptor's.
int folder_of(int folder)
{
    return folder == AT_FDCWD ? state().current : inode_of(folder);
}

// The entry name in the folder, or -1 with errno.
int entry(int folder, const char* name)
{
    State& s = state();
    if (folder < 0)
        return failed(EBADF, -1);
    if (s.inodes[folder].kind != Kind::Folder)
        return failed(ENOTDIR, -1);
    if (std::strcmp(name, "/") == 0)
        return 0;
    if (std::strchr(name, '/') != nullptr || name[0] == '\0')
        return failed(EINVAL, -1);
    if (std::strcmp(name, ".") == 0)
        return folder;
    if (std::strcmp(name, "..") == 0)
        return s.inodes[folder].parent;
    auto found = s.inodes[folder].children.find(name);
    return found == s.inodes[folder].children.end() ? failed(ENOENT, -1) : found->second;
}

void fill(int id, struct stat* st)
{
    const Inode& n = state().inodes[id];
    std::memset(st, 0, sizeof *st);
    mode_t type = n.kind == Kind::Folder ? S_IFDIR
                  : n.kind == Kind::File ? S_IFREG
                  : n.kind == Kind::Fifo ? S_IFIFO
                                         : S_IFLNK;
    st->st_mode = type | n.mode;
    st->st_uid = n.uid;
    st->st_gid = n.uid;
    st->st_ino = static_cast<ino_t>(id + 1);
    st->st_dev = 1;
}

// Whether protected_regular refuses O_CREAT on the existing entry.
bool protected_against(const Inode& folder, const Inode& n)
{
    State& s = state();
    if (s.protected_regular == 0 || (folder.mode & S_ISVTX) == 0 || (n.kind != Kind::File && n.kind != Kind::Fifo))
        return false;
    if (n.uid == s.user || n.uid == folder.uid)
        return false;
    return (folder.mode & S_IWOTH) != 0 || (s.protected_regular >= 2 && (folder.mode & S_IWGRP) != 0);
}

}  // namespace

void reset()
{
    state() = State();
}

void set_user(uid_t uid)
{
    state().user = uid;
}

void set_protected_regular(int level)
{
    state().protected_regular = level;
}

void make_folder(const std::string& path, mode_t mode, uid_t owner)
{
    Inode n;
    n.mode = mode;
    n.uid = owner;
    make(path, n);
}

void make_file(const std::string& path, mode_t mode, uid_t owner, bool fifo)
{
    Inode n;
    n.kind = fifo ? Kind::Fifo : Kind::File;
    n.mode = mode;
    n.uid = owner;
    make(path, n);
}

void make_link(const std::string& path, const std::string& text, uid_t owner)
{
    Inode n;
    n.kind = Kind::Link;
    n.mode = 0777;
    n.uid = owner;
    n.text = text;
    make(path, n);
}

void make_proc_link(const std::string& path, const std::string& target)
{
    Inode n;
    n.kind = Kind::ProcLink;
    n.mode = 0777;
    n.text = "anon_inode:[" + target + "] (deleted)";
    n.target = find(target);
    n.procfs = true;
    make(path, n);
}

void make_proc_folder(const std::string& path)
{
    Inode n;
    n.mode = 0555;
    n.procfs = true;
    make(path, n);
}

void remove(const std::string& path)
{
    std::string last;
    int parent = parent_of(path, &last);
    state().inodes[parent].children.erase(last);
}

void set_current(const std::string& folder)
{
    state().current = find(folder);
}

std::string path_of_descriptor(int fd)
{
    State& s = state();
    int id = inode_of(fd);
    if (id < 0)
        return "";
    if (id == 0)
        return "/";
    std::string path;
    while (id != 0) {
        int parent = s.inodes[id].parent;
        std::string name = "?";
        for (const auto& child : s.inodes[parent].children)
            if (child.second == id)
                name = child.first;
        path = "/" + name + path;
        id = parent;
    }
    return path;
}

bool exists(const std::string& path)
{
    std::string last;
    int parent = parent_of(path, &last);
    return state().inodes[parent].children.count(last) != 0;
}

int open_descriptors()
{
    const std::vector<int>& d = state().descriptors;
    return static_cast<int>(std::count_if(d.begin(), d.end(), [](int inode) { return inode >= 0; }));
}

int calls()
{
    return state().calls;
}

int openat_calls()
{
    return state().openat_calls;
}

void before_call(int call, std::function<void()> hook)
{
    state().hook_call = call;
    state().hook = std::move(hook);
}

void interrupt_opens(int count)
{
    state().interrupts = count;
}

}  // namespace fake_walk

using namespace fake_walk;

bool os_close_descriptor(int fd)
{
    State& s = state();
    if (inode_of(fd) < 0)
        return failed(EBADF, false);
    s.descriptors[static_cast<std::size_t>(fd - FIRST_FD)] = -1;
    return true;
}

int walk_openat(int folder, const char* name, int flags, mode_t)
{
    count_call();
    State& s = state();
    ++s.openat_calls;
    if ((flags & O_PATH) == 0 && s.interrupts > 0) {
        --s.interrupts;
        return failed(EINTR, -1);
    }
    const int in = folder_of(folder);
    int id = entry(in, name);
    if (id < 0) {
        if (errno != ENOENT || (flags & O_CREAT) == 0)
            return -1;
        // A new entry needs the folder's write bit, of its owner or of
        // others (groups are not kept), except for root.
        const Inode& where = s.inodes[in];
        if (s.user != 0 && (where.mode & (where.uid == s.user ? 0200 : 0002)) == 0)
            return failed(EACCES, -1);
        Inode n;
        n.kind = Kind::File;
        n.mode = 0644;
        n.uid = s.user;
        n.parent = in;
        s.inodes.push_back(n);
        id = static_cast<int>(s.inodes.size() - 1);
        s.inodes[in].children[name] = id;
        return new_descriptor(id);
    }
    if (s.inodes[id].kind == Kind::ProcLink && (flags & O_NOFOLLOW) == 0)
        id = s.inodes[id].target;
    const Inode& n = s.inodes[id];
    if ((flags & O_PATH) != 0) {
        if ((flags & O_DIRECTORY) != 0 && n.kind != Kind::Folder)
            return failed(n.kind == Kind::Link || n.kind == Kind::ProcLink ? ELOOP : ENOTDIR, -1);
        return new_descriptor(id);
    }
    if (n.kind == Kind::Link || n.kind == Kind::ProcLink)
        return failed((flags & O_NOFOLLOW) != 0 ? ELOOP : EINVAL, -1);
    if ((flags & O_CREAT) != 0 && (flags & O_EXCL) != 0)
        return failed(EEXIST, -1);
    if ((flags & O_CREAT) != 0 && protected_against(s.inodes[in], n))
        return failed(EACCES, -1);
    if ((flags & O_ACCMODE) != O_RDONLY && n.kind == Kind::Folder)
        return failed(EISDIR, -1);
    if ((flags & O_ACCMODE) != O_RDONLY && s.user != 0 && (n.mode & 0222) == 0)
        return failed(EACCES, -1);
    return new_descriptor(id);
}

int walk_fstat(int fd, struct stat* st)
{
    count_call();
    int id = inode_of(fd);
    if (id < 0)
        return failed(EBADF, -1);
    fill(id, st);
    return 0;
}

int walk_fstatat(int folder, const char* name, struct stat* st, int flags)
{
    count_call();
    int id = entry(folder_of(folder), name);
    if (id < 0)
        return -1;
    if (state().inodes[id].kind == Kind::ProcLink && (flags & AT_SYMLINK_NOFOLLOW) == 0)
        id = state().inodes[id].target;
    fill(id, st);
    return 0;
}

ssize_t walk_readlinkat(int fd, char* text, std::size_t size)
{
    count_call();
    int id = inode_of(fd);
    if (id < 0)
        return failed(EBADF, ssize_t{-1});
    const Inode& n = state().inodes[id];
    if (n.kind != Kind::Link && n.kind != Kind::ProcLink)
        return failed(EINVAL, ssize_t{-1});
    std::size_t count = std::min(size, n.text.size());
    std::memcpy(text, n.text.data(), count);
    return static_cast<ssize_t>(count);
}

int walk_fstatfs(int fd, struct statfs* fs)
{
    count_call();
    int id = inode_of(fd);
    if (id < 0)
        return failed(EBADF, -1);
    std::memset(fs, 0, sizeof *fs);
    fs->f_type = state().inodes[id].procfs ? PROCFS : EXT4;
    return 0;
}

uid_t walk_user()
{
    return state().user;
}

void walk_fix_user()
{
}
