// Installing an update package: unpack a .tar.gz beside the executable with
// every entry checked, then rename the new executable over the old one.
#include <archive.h>
#include <archive_entry.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "velantor/updater.hpp"

namespace velantor::updater {
namespace fs = std::filesystem;

namespace {

// Returns the message text for an errno value; callers pass errno straight from the failed call,
// before any other call can change it.
std::string errno_text(int e) { return std::strerror(e); }

// The entry's path as a relative path of plain components ("./" prefixes and
// empty components dropped), or the reason it is refused.
korbi::Result<std::string> checked_path(const char* raw) {
  // Every refusal is an InvalidInput failure whose message quotes the entry's name as the package
  // gives it.
  const auto refuse = [](std::string reason) {
    return korbi::Result<std::string>::failure(korbi::ErrorKind::InvalidInput, std::move(reason));
  };
  if (!raw || !*raw) return refuse("an entry has no name");
  std::string_view p(raw);
  // A leading slash is refused outright rather than dropped as an empty first component, which
  // would quietly turn "/x" into "x".
  if (p.front() == '/') return refuse("the entry \"" + std::string(p) + "\" has an absolute path");
  if (p.find('\\') != std::string_view::npos)
    return refuse("the entry \"" + std::string(p) + "\" has a backslash in its path");
  std::string out;
  // Splits on each slash and keeps only real components: "./a//b/./c" gives parts ".", "a", "",
  // "b", ".", "c" and so "a/b/c"; "a/../b" is refused at its second part; "dir/" ends with an
  // empty part and gives "dir".
  while (!p.empty()) {
    const auto slash = p.find('/');
    const std::string_view part = p.substr(0, slash);
    if (part == "..") return refuse("the entry \"" + std::string(raw) + "\" leads out of the package");
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    // The break is needed because remove_prefix(npos + 1) would wrap to remove_prefix(0) and the
    // loop would never end.
    if (slash == std::string_view::npos) break;
    p.remove_prefix(slash + 1);
  }
  return out;  // may be empty: "./" itself
}

// Temporary folder created in the executable's own directory, so the final rename stays within one
// filesystem; its destructor removes whatever is still inside, which after a successful install no
// longer includes the moved executable.
class Folder {
 public:
  explicit Folder(const fs::path& beside) {
    // mkdtemp fills in the X's in place in this buffer and creates the folder with mode 0700.
    std::string tmpl = (beside / ".velantor-update-XXXXXX").string();
    if (!::mkdtemp(tmpl.data()))
      throw InstallError("failed to create a folder beside the executable (" + beside.string() +
                         "): " + errno_text(errno));
    path_ = tmpl;
  }
  // Errors are swallowed through the error_code so the destructor never throws, even while an
  // InstallError is unwinding.
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Owns the archive handle and frees it on every way out of unpack, thrown errors included; the
// handle is null only if allocation failed, which unpack checks first.
struct Reader {
  archive* a = archive_read_new();
  ~Reader() {
    if (a) archive_read_free(a);
  }
};

// Creates each component of rel under root in turn ("a/b" makes root/a, then root/a/b); EEXIST is
// accepted so repeated folder entries and parents already made for files do not fail, and lstat
// then rejects a component that exists as a file.
void make_dirs(const fs::path& root, const std::string& rel) {
  fs::path at = root;
  std::string_view p(rel);
  while (!p.empty()) {
    const auto slash = p.find('/');
    at /= std::string(p.substr(0, slash));
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST)
      throw InstallError("failed to unpack " + rel + ": " + errno_text(errno));
    struct stat st {};
    // Only folders made here: nothing unpacked can be a link.
    if (::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      throw InstallError("the package holds both a file and a folder named " + rel);
    if (slash == std::string_view::npos) break;
    p.remove_prefix(slash + 1);
  }
}

// Loops because write may take fewer bytes than asked; an interrupted write is retried and any
// other error aborts the entry.
void write_all(int fd, const char* data, size_t n, const std::string& name) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      throw InstallError("failed to unpack " + name + ": " + errno_text(errno));
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
}

// Reads the whole package from memory, entry by entry, into root, enforcing the entry count,
// per-entry size and total size limits while unpacking.
void unpack(std::string_view package, const fs::path& root, const InstallLimits& limits) {
  Reader r;
  if (!r.a) throw InstallError("failed to read the package: out of memory");
  // Only the gzip filter and tar format are registered, so other archive formats fail at open or
  // at the first header.
  archive_read_support_filter_gzip(r.a);
  archive_read_support_format_tar(r.a);
  if (archive_read_open_memory(r.a, package.data(), package.size()) != ARCHIVE_OK)
    throw InstallError(std::string("the package is not a .tar.gz archive: ") + archive_error_string(r.a));

  size_t entries = 0;
  uint64_t total = 0;
  archive_entry* e = nullptr;
  for (;;) {
    const int rc = archive_read_next_header(r.a, &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) {
      const char* why = archive_error_string(r.a);
      throw InstallError(std::string("the package is damaged: ") + (why ? why : "unreadable entry"));
    }
    // Checked on each header: libarchive also reads uncompressed input, and this refuses a plain
    // tar.
    if (archive_filter_code(r.a, 0) != ARCHIVE_FILTER_GZIP)
      throw InstallError("the package is not a .tar.gz archive");
    // Every entry counts, folders included: with max_entries 3, the fourth entry throws before
    // anything of it is written.
    if (++entries > limits.max_entries) throw InstallError("the package has too many entries");

    const auto checked = checked_path(archive_entry_pathname(e));
    if (!checked) throw InstallError(checked.error().message);
    const std::string& rel = checked.value();
    // The raw name is kept for messages; only the normalized rel is used on disk.
    const std::string shown = archive_entry_pathname(e);
    // Links are refused before the type switch, since a hard-link entry can carry the regular-file
    // type.
    if (archive_entry_hardlink(e) || archive_entry_symlink(e))
      throw InstallError("the entry \"" + shown + "\" is a link");
    const auto type = archive_entry_filetype(e);
    if (type == AE_IFDIR) {
      // An entry of "./" normalizes to empty and names root itself, which already exists.
      if (!rel.empty()) make_dirs(root, rel);
      continue;
    }
    if (type != AE_IFREG) throw InstallError("the entry \"" + shown + "\" is neither a file nor a folder");
    if (rel.empty()) throw InstallError("the entry \"" + shown + "\" has no name");

    // The declared size lets an oversized entry fail before any data is read; an unset size counts
    // as 0, and the bytes actually read are counted again below.
    const la_int64_t declared = archive_entry_size_is_set(e) ? archive_entry_size(e) : 0;
    if (declared < 0 || static_cast<uint64_t>(declared) > limits.max_entry_bytes)
      throw InstallError("the entry \"" + shown + "\" is too large");
    // Parent folders are made even when the package has no folder entries for them.
    if (const auto slash = rel.rfind('/'); slash != std::string::npos) make_dirs(root, rel.substr(0, slash));
    const fs::path target = root / rel;
    // O_EXCL makes a second entry with the same normalized name fail with EEXIST instead of
    // overwriting the first; files start at 0600 and only the executable gets other bits later.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) throw InstallError("the package holds \"" + shown + "\" twice");
      throw InstallError("failed to unpack " + shown + ": " + errno_text(errno));
    }
    // On any failure the descriptor is closed before rethrowing; the partial file is left for
    // Folder's destructor to remove.
    try {
      uint64_t written = 0;
      char buf[64 * 1024];
      for (;;) {
        // A return of 0 marks the end of this entry's data.
        const la_ssize_t n = archive_read_data(r.a, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
          const char* why = archive_error_string(r.a);
          throw InstallError(std::string("the package is damaged: ") + (why ? why : "unreadable data"));
        }
        // Both counters grow before the write, so the chunk that crosses a limit is never written.
        written += static_cast<uint64_t>(n);
        total += static_cast<uint64_t>(n);
        if (written > limits.max_entry_bytes) throw InstallError("the entry \"" + shown + "\" is too large");
        if (total > limits.max_total_bytes) throw InstallError("the package unpacks to too many bytes");
        write_all(fd, buf, static_cast<size_t>(n), shown);
      }
      // Syncs the data now so the rename in install_package needs only the directory sync.
      if (::fsync(fd) != 0) throw InstallError("failed to unpack " + shown + ": " + errno_text(errno));
    } catch (...) {
      ::close(fd);
      throw;
    }
    if (::close(fd) != 0) throw InstallError("failed to unpack " + shown + ": " + errno_text(errno));
  }
}

// This build's processor as ELF names it, with a name for messages; 0 when
// this table does not know it (the running executable's header says then).
struct Machine {
  uint16_t id;
  const char* name;
};
// Used only to name machines in messages.
constexpr Machine kMachines[] = {
    {EM_X86_64, "x86-64"}, {EM_AARCH64, "AArch64"}, {EM_386, "x86 (32-bit)"}, {EM_ARM, "ARM (32-bit)"},
    {EM_RISCV, "RISC-V"},  {EM_PPC64, "PowerPC 64"}, {EM_S390, "IBM Z"},
};
constexpr uint16_t kOwnMachine =
#if defined(__x86_64__)
    EM_X86_64;
#elif defined(__aarch64__)
    EM_AARCH64;
#elif defined(__i386__)
    EM_386;
#elif defined(__arm__)
    EM_ARM;
#elif defined(__riscv)
    EM_RISCV;
#else
    0;
#endif

// An id not in the table is shown by number, e.g. 1234 gives "machine type 1234".
std::string machine_name(uint16_t id) {
  for (const auto& m : kMachines)
    if (m.id == id) return m.name;
  return "machine type " + std::to_string(id);
}

// Fields stay zero and complete stays false when the file is shorter than a header of its class.
struct Header {
  unsigned char ident[EI_NIDENT] = {};
  uint16_t type = 0;
  uint16_t machine = 0;
  uint16_t program_headers = 0;
  bool complete = false;  // as long as its class says
};

// The ELF header at the start of `file`, in this machine's byte order.
Header read_header(const fs::path& file) {
  Header h;
  // Sized for the larger 64-bit header so one read serves both classes; zero-filled so a short
  // read leaves zeros.
  char raw[sizeof(Elf64_Ehdr)] = {};
  std::ifstream in(file, std::ios::binary);
  in.read(raw, sizeof raw);
  const auto got = static_cast<std::size_t>(in.gcount());
  // The identification bytes are copied even from a short file so the magic check can still report
  // on it.
  std::memcpy(h.ident, raw, std::min<std::size_t>(got, EI_NIDENT));
  if (got < EI_NIDENT) return h;
  const bool wide = h.ident[EI_CLASS] == ELFCLASS64;
  // Any class other than 64-bit is measured against the 32-bit header size.
  h.complete = got >= (wide ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr));
  if (!h.complete) return h;
  // e_type and e_machine sit at the same offsets in both classes, but e_phnum does not; the values
  // are copied raw in host order, which is right only because check_executable requires the file's
  // byte order to match the host's.
  std::memcpy(&h.type, raw + offsetof(Elf64_Ehdr, e_type), 2);
  std::memcpy(&h.machine, raw + offsetof(Elf64_Ehdr, e_machine), 2);
  std::memcpy(&h.program_headers, raw + (wide ? offsetof(Elf64_Ehdr, e_phnum) : offsetof(Elf32_Ehdr, e_phnum)), 2);
  return h;
}

// The new executable must be a program this machine runs: an ELF executable
// of this build's class, byte order and processor. Anything else (a text
// file, a library, another processor's build) would replace the running
// program with one that cannot start.
void check_executable(const fs::path& fresh, const std::string& entry) {
  const std::string what = "the package's \"" + entry + "\" ";
  const Header h = read_header(fresh);
  // The magic is checked first, since without it the other bytes mean nothing.
  if (std::memcmp(h.ident, ELFMAG, SELFMAG) != 0)
    throw InstallError(what + "is not a program for Linux (no ELF executable); it would not start");
  if (!h.complete) throw InstallError(what + "has a damaged ELF header");
  const unsigned char own_class = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
  if (h.ident[EI_CLASS] != own_class)
    throw InstallError(what + "is a " + (h.ident[EI_CLASS] == ELFCLASS32 ? "32" : h.ident[EI_CLASS] == ELFCLASS64 ? "64" : "?") +
                       "-bit program; this machine runs " + (own_class == ELFCLASS64 ? "64" : "32") + "-bit ones");
  // The first byte in memory of the value 1 is 1 only on a little-endian host.
  const uint16_t probe = 1;
  unsigned char first = 0;
  std::memcpy(&first, &probe, 1);
  const unsigned char own_order = first == 1 ? ELFDATA2LSB : ELFDATA2MSB;
  if (h.ident[EI_DATA] != own_order) throw InstallError(what + "is built for another byte order than this machine's");
  if (h.ident[EI_VERSION] != EV_CURRENT) throw InstallError(what + "has a damaged ELF header");
  // ET_DYN is accepted because position-independent executables use that type.
  if (h.type != ET_EXEC && h.type != ET_DYN)
    throw InstallError(what + "is an ELF file but not an executable program");
  uint16_t own = kOwnMachine;
  // On a processor kOwnMachine does not know, the running program's own header gives the machine
  // to compare against.
  if (own == 0) own = read_header("/proc/self/exe").machine;
  if (h.machine != own)
    throw InstallError(what + "is built for " + machine_name(h.machine) + ", not for this machine (" +
                       machine_name(own) + ")");
  if (h.program_headers == 0) throw InstallError(what + "is an ELF file with nothing to run");
}

}  // namespace

void install_package(std::string_view package, const fs::path& executable, const std::string& entry,
                     const InstallLimits& limits) {
  // A parent path is required because the temporary folder is created there.
  if (executable.empty() || !executable.has_parent_path()) throw InstallError("the executable's path is unknown");
  struct stat old {};
  if (::stat(executable.c_str(), &old) != 0)
    throw InstallError("cannot read the installed executable " + executable.string() + ": " + errno_text(errno));
  if (!S_ISREG(old.st_mode)) throw InstallError(executable.string() + " is not a plain file");

  // Declared before unpacking so the folder and everything unpacked into it is removed on every
  // exit, including each throw below.
  Folder folder(executable.parent_path());
  unpack(package, folder.path(), limits);

  // lstat rather than stat, so a folder or anything but a regular file under the entry's name is
  // refused.
  const fs::path fresh = folder.path() / entry;
  struct stat st {};
  if (::lstat(fresh.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    throw InstallError("the package holds no \"" + entry + "\"");
  if (st.st_size == 0) throw InstallError("the package's \"" + entry + "\" is empty");
  check_executable(fresh, entry);
  // The old file's permission bits, never set-user or set-group id.
  if (::chmod(fresh.c_str(), old.st_mode & 0777) != 0)
    throw InstallError("failed to prepare the new executable: " + errno_text(errno));
  // rename replaces the old name in one step within the filesystem, so the path names either the
  // old or the new program, never a partial file.
  if (::rename(fresh.c_str(), executable.c_str()) != 0)
    throw InstallError("failed to replace " + executable.string() + ": " + errno_text(errno));
  // Make the rename durable; the new file's data were synced when written.
  const int dir = ::open(executable.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A failure to open or sync the directory does not fail the install, since the rename has
  // already happened.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace velantor::updater
