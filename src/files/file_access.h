// Who may use a file, as the system decides it: for a save that would give
// the file a new owner, whether everyone who could read and write it still
// can.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string_view>
#include <vector>

// What a user (not root) may do with a file, as the system decides it from
// the file's owner, group, mode and access ACL (the value of the attribute
// system.posix_acl_access; empty when the file has none): read 4, write 2,
// execute 1. Nothing for an ACL that cannot be read.
std::optional<unsigned> File_Access(uid_t user, const std::vector<gid_t>& groups, uid_t owner,
                                    gid_t group, mode_t mode, std::string_view acl);

// Whether the old owner of the file old and this process's user can still
// read and write what they could, when the file (with the same group, mode
// and access ACL) belongs to this user instead. Root's access never came
// from owning the file and counts as kept.
bool Owner_Change_Keeps_Access(const struct stat& old, std::string_view acl);
