// The new file a save writes beside its target before putting it in the
// target's place, and the clean-up of those that a killed save left.
//
// Where the file system allows, the file has no name until it is complete,
// so a kill leaves nothing behind; elsewhere it is a hidden file named ".",
// the target's name, ".tmp-", the process id, "-" and a counter of the
// process that starts at a random number. Either kind is locked from
// before it has a name until it is closed, so that no start-up clean-up, in
// this or another process, container or machine sharing the folder, takes
// it away while it is written. The lock is taken without waiting: a new
// file that somebody else got to lock first (anyone who may open it can) is
// not used, and another is made.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>

#include "files/files.h"

enum class Temp_Kind {
  Unnamed,  // without a name until complete, where the file system has such files
  Named,    // a hidden name from the start, as on file systems without them
};

class Temp_File {
 public:
  Temp_File() = default;
  // Discards the file unless it was put in place.
  ~Temp_File();
  Temp_File(const Temp_File&) = delete;
  Temp_File& operator=(const Temp_File&) = delete;

  // Makes the file in the open folder dir (kept open by a copy of the
  // descriptor) for the target named base, with the permission bits mode
  // (less the umask): 0 or the error. Temp_Kind::Named skips the file
  // without a name. EEXIST where no free name was found. Every name below
  // is one in that folder.
  int Open(int dir, const std::string& base, unsigned mode, Temp_Kind kind);
  int Fd() const { return fd_; }

  // Puts the complete file in target's place where nothing is there:
  // EEXIST, with nothing changed, where something is.
  int Put_In_Place(const std::string& target);
  // Puts the complete file in the place of old, the file target names as
  // its status old says: ESTALE, with nothing replaced, when target names
  // another file or none by then, or that file changed since (a program
  // that takes no lock, such as an editor, saved meanwhile, by a rename or
  // in place). target is looked at first; where the file system can, the
  // two files are then swapped and the one that came out is looked at, so
  // that a save in between is not lost (until it is given back, target names
  // this file, or an older one of theirs); elsewhere the rename follows the
  // look. unchanged, where given, looks at the old file's contents too,
  // for a change its size and times cannot show (one within the same tick
  // of the system's clock). EEXIST where no free temporary name was found.
  int Put_In_Place_Of(const std::string& target, const struct stat& old,
                      const std::function<bool()>& unchanged = {});

  // Removes its name, if it has one, while it is still locked.
  void Discard();

 private:
  int Give_Name();
  void Give_Back(const std::string& target, const struct stat& written);

  Unique_Fd dir_;
  std::string base_;
  std::string name_;  // once it has one
  int fd_ = -1;
  bool unnamed_ = false;
};

// Removes from the folder the temporary files that saves of this program left
// behind when their process ended before the save was done: only files named
// exactly as this program names them, for a target whose name is_ours
// accepts, and only those no process is writing any more. Returns how many
// were removed.
int Remove_Stale_Temp_Files(const std::string& folder,
                            const std::function<bool(std::string_view name)>& is_ours);
