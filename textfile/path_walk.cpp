// The walk goes from folder descriptor to folder descriptor, one component
// at a time. A link is opened as itself (O_PATH | O_NOFOLLOW), judged by
// fstat of it and of its folder, and followed by the text read from that
// descriptor: a link put in its place after the judgement is never
// followed. Only the last component is opened by name, with O_NOFOLLOW, so
// what it opens is what is there; a link found there is walked through too.
// The file of the set it ends with is judged in the folder it was found in
// (a stranger's file in a shared folder is never written).
//
// What is left to walk is kept as one string at the end of a fixed room:
// a link's text goes in front of what followed the link, as the kernel
// stacks the texts it follows. The kernel caps the name at PATH_MAX and
// each text at PATH_MAX - 1 bytes, not their sum; with at most MAX_LINKS
// links followed, the room holds the name and every text at once. Plain
// arrays throughout: the walk needs nothing of the C++ runtime.
#include "textfile/path_walk.h"

#include "textfile/walk_calls.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <utility>

namespace {

// At most as many links as Linux follows in one name.
constexpr int MAX_LINKS = 40;

// procfs, whose links to open files and folders (/proc/self/fd/N,
// /proc/self/cwd) are not paths: their text may name nothing, or another
// file than theirs.
constexpr long PROCFS_MAGIC = 0x9fa0;

// The name, and the text of every link followed, each with the slash
// before what follows it (and the "." that a trailing slash leaves).
constexpr std::size_t ROOM = (MAX_LINKS + 1) * (PATH_MAX + 1);

struct Walk {
    // The room is left as it is: only what set_rest writes is read.
    Walk(WalkFor purpose_, int first_error) : purpose(purpose_), open_error(first_error) {}

    WalkFor purpose;
    FileHandle held;       // the walk's folder, once it has left the current one
    int folder = AT_FDCWD;
    int links = 0;
    int open_error;        // the last component's open, already tried: ELOOP or EACCES
    FileHandle opened;     // what the walk ends with, on success
    OpenRefusal refusal = OpenRefusal::None;
    int error = 0;
    char* rest = nullptr;  // what is left to walk, ending at the end of room
    char room[ROOM];
};

struct Component {
    char name[NAME_MAX + 1];
    bool last;
    // What follows it: "" after the last, "." after a trailing slash (a
    // name that ends in one names a folder: EISDIR, as the kernel says),
    // else the rest of the walk's string.
    const char* after;
};

// Each step returns whether the walk goes on; where it ends, the walk
// holds the outcome.
bool fail(Walk& w, int code)
{
    w.error = code;
    return false;
}

bool refuse(Walk& w, OpenRefusal why)
{
    w.refusal = why;
    return false;
}

int open_at(int folder, const char* name, int flags, mode_t mode, bool retry)
{
    int fd;
    do
        fd = walk_openat(folder, name, flags, mode);
    while (fd < 0 && errno == EINTR && retry);
    return fd;
}

int last_flags(WalkFor purpose)
{
    return purpose == WalkFor::Append ? O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW : O_RDONLY | O_NOFOLLOW;
}

// The folder's own entry: the walk's descriptor, or the current folder.
bool stat_folder(int folder, struct stat* st)
{
    return folder == AT_FDCWD ? walk_fstatat(AT_FDCWD, ".", st, 0) == 0 : walk_fstat(folder, st) == 0;
}

bool strangers(uid_t owner, const struct stat& folder)
{
    return owner != walk_user() && owner != folder.st_uid;
}

// Whether a link may be followed, as Linux decides with protected_symlinks,
// whatever the machine's setting: in a sticky folder that everyone may
// write to, only a link of the user's own or of the folder's owner.
bool may_follow(const struct stat& link, const struct stat& folder)
{
    bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return !shared || !strangers(link.st_uid, folder);
}

// Whether a file may be written, as Linux decides with protected_regular
// at 2, for every kind of file: in a sticky folder that others or its group
// may write to, only a file of the user's own or of the folder's owner.
bool may_write(const struct stat& file, const struct stat& folder)
{
    bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & (S_IWOTH | S_IWGRP)) != 0;
    return !shared || !strangers(file.st_uid, folder);
}

bool has_write_bits(const struct stat& st)
{
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

// rest becomes head, a slash and tail. tail is either a literal or what
// already ends the room (the rest after a component); head is a link's text.
bool set_rest(Walk& w, const char* head, std::size_t head_size, const char* tail)
{
    char* end = w.room + ROOM - 1;
    const std::size_t tail_size = std::strlen(tail);
    char* start = end - tail_size;
    if (tail != start)
        std::memmove(start, tail, tail_size + 1);
    if (head_size > 0) {
        const std::size_t slash = tail_size > 0 ? 1 : 0;
        if (static_cast<std::size_t>(start - w.room) < head_size + slash)
            return fail(w, ENAMETOOLONG);
        if (slash > 0)
            *--start = '/';
        start -= head_size;
        std::memcpy(start, head, head_size);
    }
    w.rest = start;
    return true;
}

// The name to walk, as the system takes one: shorter than PATH_MAX.
bool start(Walk& w, const char* name)
{
    const std::size_t size = std::strlen(name);
    if (size >= PATH_MAX)
        return fail(w, ENAMETOOLONG);
    return set_rest(w, "", 0, name);
}

// Takes the next component off the rest; a name from the root begins the
// walk again at "/".
bool take_component(Walk& w, Component* c)
{
    if (w.rest[0] == '\0')
        return fail(w, ENOENT);
    if (w.rest[0] == '/') {
        FileHandle root(open_at(AT_FDCWD, "/", O_PATH | O_DIRECTORY, 0, true));
        if (!root)
            return fail(w, errno);
        w.held = std::move(root);
        w.folder = w.held.get();
    }
    const char* begin = w.rest + std::strspn(w.rest, "/");
    if (*begin == '\0')
        begin = ".";
    const std::size_t size = std::strcspn(begin, "/");
    if (size > NAME_MAX)
        return fail(w, ENAMETOOLONG);
    std::memcpy(c->name, begin, size);
    c->name[size] = '\0';
    const char* next = begin + size;
    c->last = *next == '\0';
    next += std::strspn(next, "/");
    c->after = c->last ? "" : *next == '\0' ? "." : next;
    return true;
}

// The walk ends with fd. A file of the set that is not the user's is
// judged in the folder it was found in.
bool end_opened(Walk& w, int fd, bool judge)
{
    FileHandle file(fd);
    if (judge && w.purpose == WalkFor::Append) {
        struct stat st, folder;
        if (walk_fstat(fd, &st) != 0)
            return fail(w, errno);
        if (st.st_uid != walk_user()) {
            if (!stat_folder(w.folder, &folder))
                return fail(w, errno);
            if (!may_write(st, folder))
                return refuse(w, OpenRefusal::SharedFolderFile);
        }
    }
    w.opened = std::move(file);
    return false;
}

// Opens the last component by its name, never following a link. The walk
// goes on only where the open met a link (ELOOP), or EACCES, which Linux
// gives for O_CREAT on a stranger's entry in a sticky folder, links
// included, before it looks at O_NOFOLLOW: the entry is looked at.
bool open_last(Walk& w, const Component& c)
{
    int fd = open_at(w.folder, c.name, last_flags(w.purpose), 0666, w.purpose == WalkFor::Append);
    if (fd >= 0)
        return end_opened(w, fd, true);
    if (errno != ELOOP && errno != EACCES)
        return fail(w, errno);
    w.open_error = errno;
    return true;
}

// Opens the component as itself and looks at what it is. Where nothing is
// there to look at, the last component's open gives the reason.
bool look_at(Walk& w, const Component& c, FileHandle* entry, struct stat* st)
{
    *entry = FileHandle(open_at(w.folder, c.name, O_PATH | O_NOFOLLOW, 0, true));
    if (!*entry || walk_fstat(entry->get(), st) != 0)
        return fail(w, c.last ? w.open_error : errno);
    return true;
}

// A last component that is no link, though its open met one or was
// refused. Refused: a stranger's file in a shared folder (Linux refuses it
// at protected_regular 1 or 2), said as the tool says it whatever the
// setting; a file without write bits, said as the tool says it to root. A
// link that another program has since replaced by a file is opened again,
// counted as a link would be.
bool settle_last(Walk& w, const struct stat& st)
{
    if (w.purpose == WalkFor::Append && w.open_error == EACCES) {
        struct stat folder;
        if (!stat_folder(w.folder, &folder))
            return fail(w, errno);
        if (!may_write(st, folder))
            return refuse(w, OpenRefusal::SharedFolderFile);
        if (!has_write_bits(st))
            return refuse(w, OpenRefusal::ReadOnly);
    }
    if (w.open_error == ELOOP && ++w.links <= MAX_LINKS) {
        w.open_error = 0;
        return true;
    }
    return fail(w, w.open_error);
}

// A folder on the way: the walk goes on from it.
bool enter_folder(Walk& w, const Component& c, FileHandle* entry, const struct stat& st)
{
    if (!S_ISDIR(st.st_mode))
        return fail(w, ENOTDIR);
    w.held = std::move(*entry);
    w.folder = w.held.get();
    return set_rest(w, "", 0, c.after);
}

// A link on the way, judged in its own folder before it is followed.
bool judge_link(Walk& w, const struct stat& link)
{
    if (++w.links > MAX_LINKS)
        return fail(w, ELOOP);
    struct stat folder;
    if (!stat_folder(w.folder, &folder))
        return fail(w, errno);
    if (!may_follow(link, folder))
        return refuse(w, OpenRefusal::SharedFolderLink);
    w.open_error = 0;
    return true;
}

// A link of procfs is followed by the kernel; no one else writes in
// procfs. The file it leads to is one the process has open already.
bool follow_procfs(Walk& w, const Component& c)
{
    if (c.last) {
        const int flags = last_flags(w.purpose) & ~O_NOFOLLOW;
        int fd = open_at(w.folder, c.name, flags, 0666, w.purpose == WalkFor::Append);
        if (fd >= 0)
            return end_opened(w, fd, false);
        int why = errno;
        struct stat st;
        if (w.purpose == WalkFor::Append && why == EACCES && walk_fstatat(w.folder, c.name, &st, 0) == 0 &&
            !has_write_bits(st))
            return refuse(w, OpenRefusal::ReadOnly);
        return fail(w, why);
    }
    FileHandle inner(open_at(w.folder, c.name, O_PATH | O_DIRECTORY, 0, true));
    if (!inner)
        return fail(w, errno);
    w.held = std::move(inner);
    w.folder = w.held.get();
    return set_rest(w, "", 0, c.after);
}

// Follows a judged link by the text of the very link that was judged,
// whatever its name holds by now. A text as long as the buffer may have
// been cut: longer than any the system keeps. An empty one names nothing.
bool follow_text(Walk& w, const Component& c, const FileHandle& entry)
{
    struct statfs fs;
    if (walk_fstatfs(entry.get(), &fs) == 0 && static_cast<long>(fs.f_type) == PROCFS_MAGIC)
        return follow_procfs(w, c);
    char text[PATH_MAX];
    ssize_t size = walk_readlinkat(entry.get(), text, sizeof text);
    if (size < 0)
        return fail(w, errno);
    if (static_cast<std::size_t>(size) >= sizeof text)
        return fail(w, ENAMETOOLONG);
    if (size == 0)
        return fail(w, ENOENT);
    return set_rest(w, text, static_cast<std::size_t>(size), c.after);
}

bool walk_step(Walk& w)
{
    Component c;
    if (!take_component(w, &c))
        return false;
    if (c.last && w.open_error == 0 && !open_last(w, c))
        return false;
    FileHandle entry;
    struct stat st;
    if (!look_at(w, c, &entry, &st))
        return false;
    if (!S_ISLNK(st.st_mode))
        return c.last ? settle_last(w, st) : enter_folder(w, c, &entry, st);
    return judge_link(w, st) && follow_text(w, c, entry);
}

}  // namespace

FileHandle walk_open(const char* name, WalkFor purpose, int first_error, OpenRefusal* refusal, int* error)
{
    // 160 KiB of room, on the stack: the walk is not entered again while
    // it runs, and only the pages that its names reach are touched.
    Walk w(purpose, first_error);
    if (start(w, name))
        while (walk_step(w)) {
        }
    *refusal = w.refusal;
    *error = w.error;
    return std::move(w.opened);
}

int judge_strangers_file(int fd, OpenRefusal* refusal)
{
    *refusal = OpenRefusal::None;
    struct stat file, folder;
    if (walk_fstat(fd, &file) != 0)
        return errno;
    if (file.st_uid == walk_user())
        return 0;
    if (walk_fstatat(AT_FDCWD, ".", &folder, 0) != 0)
        return errno;
    if (!may_write(file, folder))
        *refusal = OpenRefusal::SharedFolderFile;
    return 0;
}
