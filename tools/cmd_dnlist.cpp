// dnlist: the DN-list files under the DN-list directories, each a list's
// URL encoded as its name and one DN a line. add and remove rewrite a list
// whole through a temporary file renamed over it; show prints a list; which
// asks the library which lists hold a DN.
#include "commands.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

constexpr const char *kDnlistHelp =
    "Usage: tolvanex dnlist add|remove URL DN... [--dn-lists DIRS]\n"
    "       tolvanex dnlist show URL [--dn-lists DIRS]\n"
    "       tolvanex dnlist which DN [--dn-lists DIRS]\n"
    "Keep the DN lists that ACL credentials name by URL: each list is a file,\n"
    "named by its URL encoded, holding one DN a line, somewhere under a DN-list\n"
    "directory (default: the TOLV_DN_LISTS variable, else the system directory).\n"
    "\n"
    "  add      put each DN into the list (its file is made in the first\n"
    "           directory when it does not exist)\n"
    "  remove   take each DN out of the list\n"
    "  show     print the list's DNs\n"
    "  which    print every list that holds DN, as the library finds them\n"
    "\n"
    "DNs are trimmed and given in slash form (/C=XY/O=Example/CN=Ann Smith) or\n"
    "in RFC 2253 (CN=Ann Smith,O=Example,C=XY) or one-line (C = XY, CN = Ann)\n"
    "form, which are converted. A list is written whole to a new file that is\n"
    "then renamed over it, keeping its mode.\n"
    "\n"
    "Exit status: 0 done (which: some list holds DN), 1 a DN was not in the\n"
    "list to remove it from (which: no list holds DN), 2 a DN or list cannot be\n"
    "read or written, 64 usage error.\n";

constexpr OptionSpec kDnlistOptions[] = {{"--dn-lists", {}, "directories"}};
constexpr CommandSpec kDnlist{"dnlist", kDnlistHelp, kDnlistOptions};

constexpr const char *kSystemDirectory = "/etc/grid-security/dn-lists";

std::vector<std::string> directories(const Parsed &p) {
    std::string path;
    if (std::optional<std::string> given = p.value("--dn-lists"))
        path = *given;
    else if (const char *env = std::getenv("TOLV_DN_LISTS"); env != nullptr)
        path = env;
    else
        path = kSystemDirectory;
    std::vector<std::string> out;
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t colon = path.find(':', start);
        if (colon == std::string::npos) colon = path.size();
        if (colon > start) out.push_back(path.substr(start, colon - start));
        start = colon + 1;
    }
    return out;
}

std::string trimmed(const std::string &text) {
    std::size_t a = 0, b = text.size();
    while (a < b && std::isspace(static_cast<unsigned char>(text[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1])))
        --b;
    return text.substr(a, b - a);
}

// The DN in slash form, converted by the library; nothing when it is not one.
std::optional<std::string> slash_form(const std::string &dn) {
    char *converted = TOLVkoblDNtoSlash(trimmed(dn).c_str(), TOLV_DN_AUTO);
    if (converted == nullptr) return std::nullopt;
    std::string out = converted;
    std::free(converted);
    return out;
}

// The first file named `name` in the directory trees, as the library walks
// them: hidden entries passed over, at most eight levels down.
std::optional<std::string> find_list(const std::string &dir, const std::string &name, int depth) {
    if (depth > 8) return std::nullopt;
    DIR *listing = opendir(dir.c_str());
    if (listing == nullptr) return std::nullopt;
    std::vector<std::string> subdirs;
    std::optional<std::string> found;
    while (const dirent *e = readdir(listing)) {
        if (e->d_name[0] == '.') continue;
        std::string path = dir + "/" + e->d_name;
        struct stat st;
        if (stat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            subdirs.push_back(path);
        else if (S_ISREG(st.st_mode) && name == e->d_name && !found)
            found = path;
    }
    closedir(listing);
    for (const std::string &sub : subdirs)
        if (!found) found = find_list(sub, name, depth + 1);
    return found;
}

std::optional<std::string> encoded_name(const std::string &url) {
    char *name = TOLVhttpUrlEncode(url.c_str());
    if (name == nullptr) return std::nullopt;
    std::string out = name;
    std::free(name);
    return out;
}

bool read_lines(const std::string &file, std::vector<std::string> &lines) {
    std::ifstream in(file);
    if (!in) return false;
    for (std::string line; std::getline(in, line);) {
        std::string t = trimmed(line);
        if (!t.empty()) lines.push_back(t);
    }
    return !in.bad();
}

// Writes the list to a new file beside `file`, with the old file's mode
// (0644 for a new list) and owner where allowed, flushed to disk, then
// renamed over it.
bool write_lines(const std::string &file, const std::vector<std::string> &lines) {
    std::string temp = file.substr(0, file.rfind('/') + 1) + ".tolvanex.XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    struct stat old;
    bool ok = true;
    if (stat(file.c_str(), &old) == 0) {
        ok = fchmod(fd, old.st_mode & 07777) == 0;
        if (fchown(fd, old.st_uid, old.st_gid) != 0) {
            // Only root may give a file away; the mode is kept all the same.
        }
    } else {
        ok = fchmod(fd, 0644) == 0;
    }
    std::string text;
    for (const std::string &l : lines)
        text += l + "\n";
    for (std::size_t done = 0; ok && done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<std::size_t>(n);
    }
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.c_str(), file.c_str()) == 0;
    if (!ok) {
        unlink(temp.c_str());
        return false;
    }
    int dir = open(file.substr(0, file.rfind('/') + 1).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

int change_list(bool add, const std::string &url, const std::vector<std::string> &given,
                const std::vector<std::string> &dirs) {
    const char *cmd = "dnlist";
    std::vector<std::string> dns;
    for (const std::string &dn : given) {
        std::optional<std::string> slash = slash_form(dn);
        if (!slash) {
            std::fprintf(stderr,
                         "tolvanex dnlist: '%s' is no DN the library can read; nothing "
                         "changed\n",
                         dn.c_str());
            return kCannot;
        }
        dns.push_back(*slash);
    }
    std::optional<std::string> name = encoded_name(url);
    if (!name) return kCannot;
    std::optional<std::string> file;
    for (const std::string &d : dirs)
        if (!file) file = find_list(d, *name, 0);
    if (!file) {
        if (!add) {
            std::fprintf(stderr, "tolvanex dnlist: no list %s in %s\n", url.c_str(),
                         dirs.empty() ? "(no directory)" : dirs[0].c_str());
            return kCannot;
        }
        if (dirs.empty()) return usage_error(cmd, "no DN-list directory to make the list in");
        file = dirs[0] + "/" + *name;
    }
    std::vector<std::string> lines;
    struct stat st;
    if (stat(file->c_str(), &st) == 0 && !read_lines(*file, lines)) {
        std::fprintf(stderr, "tolvanex dnlist: cannot read %s\n", file->c_str());
        return kCannot;
    }
    int status = kOk;
    for (const std::string &dn : dns) {
        auto it = std::find(lines.begin(), lines.end(), dn);
        if (add && it == lines.end()) lines.push_back(dn);
        if (!add) {
            if (it == lines.end()) {
                std::fprintf(stderr, "tolvanex dnlist: %s is not in %s\n", dn.c_str(), url.c_str());
                status = kNo;
            }
            lines.erase(std::remove(lines.begin(), lines.end(), dn), lines.end());
        }
    }
    if (!write_lines(*file, lines)) {
        std::fprintf(stderr, "tolvanex dnlist: cannot write %s: %s; it is left as it was\n",
                     file->c_str(), std::strerror(errno));
        return kCannot;
    }
    std::printf("%s: %zu DNs\n", file->c_str(), lines.size());
    return flush_stdout() == kOk ? status : kCannot;
}

int show_list(const std::string &url, const std::vector<std::string> &dirs) {
    std::optional<std::string> name = encoded_name(url);
    std::optional<std::string> file;
    for (const std::string &d : dirs)
        if (name && !file) file = find_list(d, *name, 0);
    std::vector<std::string> lines;
    if (!file || !read_lines(*file, lines)) {
        std::fprintf(stderr, "tolvanex dnlist: no list %s can be read\n", url.c_str());
        return kCannot;
    }
    for (const std::string &l : lines)
        std::printf("%s\n", l.c_str());
    return flush_stdout();
}

// The library's own walk, as a server makes it, names the lists.
int which_lists(const std::string &dn, const std::vector<std::string> &dirs) {
    std::optional<std::string> slash = slash_form(dn);
    if (!slash) {
        std::fprintf(stderr, "tolvanex dnlist: '%s' is no DN the library can read\n", dn.c_str());
        return kCannot;
    }
    UserOptions who;
    who.dn = *slash;
    std::string path;
    for (const std::string &d : dirs)
        path += (path.empty() ? "" : ":") + d;
    who.dn_lists = path;
    UserPtr user;
    if (!make_user("dnlist", who, user)) return kCannot;
    int found = 0;
    for (const TOLVkoblCred *c = user->creds->next; c != nullptr; c = c->next) {
        std::printf("%s\n", c->auri);
        ++found;
    }
    if (flush_stdout() != kOk) return kCannot;
    return found != 0 ? kOk : kNo;
}

} // namespace

int cmd_dnlist(const Args &args) {
    const char *cmd = kDnlist.name;
    Parsed p;
    if (std::optional<int> stop = parse(kDnlist, args, p)) return *stop;
    const std::vector<std::string> &ops = p.operands();
    if (ops.empty()) return usage_error(cmd, "missing add, remove, show or which");
    const std::string &op = ops[0];
    std::vector<std::string> dirs = directories(p);
    if (op == "add" || op == "remove") {
        if (ops.size() < 2 || ops[1].empty()) return usage_error(cmd, "missing URL");
        if (ops.size() < 3) return usage_error(cmd, "missing DN");
        return change_list(op == "add", ops[1], {ops.begin() + 2, ops.end()}, dirs);
    }
    if (op == "show") {
        if (ops.size() != 2 || ops[1].empty()) return usage_error(cmd, "show takes one URL");
        return show_list(ops[1], dirs);
    }
    if (op == "which") {
        if (ops.size() != 2) return usage_error(cmd, "which takes one DN");
        return which_lists(ops[1], dirs);
    }
    return usage_error(cmd, "unknown request '" + op + "'");
}

} // namespace cli
