/*
 * Decides what a user may do with a file from its owner, group, mode and POSIX access ACL, and
 * whether handing the file to this process's user keeps everyone's access.
 * Owner_Change_Keeps_Access collects the old owner's groups from the user database and this
 * process's own groups, then asks File_Access for each person twice, once with the old owner and
 * once with this user as owner. An ACL that cannot be parsed makes that answer false.
 */
#include "files/file_access.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace {

bool In_Groups(gid_t gid, const std::vector<gid_t>& groups) {
  return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

// The groups of a user as the system lists them; none for a user it does not
// know.
std::vector<gid_t> Groups_Of(uid_t uid) {
  std::vector<char> buffer(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  // getpwuid_r answers ERANGE while the buffer is too small, so it doubles from 16 KiB up to 4
  // MiB; any other failure leaves found null.
  while (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 22)) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr) return {};
  std::vector<gid_t> groups(64);
  for (int attempt = 0; attempt < 8; ++attempt) {
    int n = static_cast<int>(groups.size());
    // Too short a list makes getgrouplist return -1 and set n to the count it needs; the list
    // grows to that or double, for at most eight tries.
    if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n) >= 0) {
      groups.resize(static_cast<std::size_t>(n));
      return groups;
    }
    groups.resize(static_cast<std::size_t>(std::max(n, static_cast<int>(groups.size()) * 2)));
  }
  return {};
}

std::vector<gid_t> Own_Groups() {
  // The effective group comes first, as getgroups need not list it.
  std::vector<gid_t> groups{::getegid()};
  const int n = ::getgroups(0, nullptr);
  if (n > 0) {
    std::vector<gid_t> more(static_cast<std::size_t>(n));
    const int got = ::getgroups(n, more.data());
    if (got > 0) groups.insert(groups.end(), more.begin(), more.begin() + got);
  }
  return groups;
}

std::uint32_t Little_Endian(std::string_view bytes, std::size_t at, std::size_t count) {
  std::uint32_t value = 0;
  // Reads from the last byte down, so the first byte ends least significant: bytes 02 00 give 2.
  for (std::size_t i = count; i-- > 0;) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

}  // namespace

std::optional<unsigned> File_Access(uid_t user, const std::vector<gid_t>& groups, uid_t owner,
                                    gid_t group, mode_t mode, std::string_view acl) {
  if (acl.empty()) {
    // Without an ACL, one class of bits applies: mode 0640 gives a group member 4.
    if (user == owner) return (mode >> 6) & 7u;
    if (In_Groups(group, groups)) return (mode >> 3) & 7u;
    return mode & 7u;
  }
  // The attribute's layout: a 4-byte version (2), then entries of a 2-byte
  // tag, 2-byte permissions and a 4-byte id, all little-endian.
  enum : std::uint32_t {
    User_Obj = 0x01,
    Named_User = 0x02,
    Group_Obj = 0x04,
    Named_Group = 0x08,
    Mask = 0x10,
    Other = 0x20
  };
  constexpr std::size_t Header = 4, Entry = 8;
  // At least one whole entry after the header, and version 2, or the ACL is not read.
  if (acl.size() < Header + Entry || (acl.size() - Header) % Entry != 0 ||
      Little_Endian(acl, 0, 4) != 2) {
    return std::nullopt;
  }
  std::optional<unsigned> as_owner, as_named_user, other;
  unsigned mask = 7, group_perms = 0;
  bool group_matched = false;
  for (std::size_t at = Header; at < acl.size(); at += Entry) {
    const std::uint32_t tag = Little_Endian(acl, at, 2);
    const unsigned perms = Little_Endian(acl, at + 2, 2) & 7u;
    const std::uint32_t id = Little_Endian(acl, at + 4, 4);
    switch (tag) {
      case User_Obj: as_owner = perms; break;
      case Named_User:
        if (id == user) as_named_user = perms;
        break;
      case Group_Obj:
      case Named_Group:
        if (In_Groups(tag == Group_Obj ? group : static_cast<gid_t>(id), groups)) {
          group_matched = true;
          // Matched group entries add up: groups granting 4 and 2 give 6, before the mask.
          group_perms |= perms;
        }
        break;
      case Mask: mask = perms; break;
      case Other: other = perms; break;
      default: return std::nullopt;
    }
  }
  if (!as_owner || !other) return std::nullopt;
  // The owner's entry is never masked; named users and groups are.
  if (user == owner) return *as_owner;
  if (as_named_user) return *as_named_user & mask;
  if (group_matched) return group_perms & mask;
  return *other;
}

bool Owner_Change_Keeps_Access(const struct stat& old, std::string_view acl) {
  const uid_t self = ::geteuid();
  const struct {
    uid_t uid;
    std::vector<gid_t> groups;
  } people[] = {{old.st_uid, Groups_Of(old.st_uid)}, {self, Own_Groups()}};
  for (const auto& p : people) {
    // Root's access never came from owning the file: a file an installer
    // left to root may become the saving operator's.
    if (p.uid == 0) continue;
    const auto before = File_Access(p.uid, p.groups, old.st_uid, old.st_gid, old.st_mode, acl);
    const auto after = File_Access(p.uid, p.groups, self, old.st_gid, old.st_mode, acl);
    if (!before || !after) return false;
    // Only read and write count: before 7, after 4 needs 6, and 4 & 6 is 4, so access is lost.
    const unsigned needed = *before & 6u;
    if ((*after & needed) != needed) return false;
  }
  return true;
}
