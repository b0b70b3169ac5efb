// The new file a save writes beside its target before putting it in the
// target's place, and the clean-up of those that a killed save left.
//
// Where the file system allows, the file has no name until it is complete,
// so a kill leaves nothing behind; elsewhere it is a hidden file named ".",
// the target's name, ".tmp-", the process id, "-" and a counter of the
// process. Either kind is locked from before it has a name until it is
// closed, so that no start-up clean-up, in this or another process,
// container or machine sharing the folder, takes it away while it is
// written.
#pragma once

#include <functional>
#include <string>
#include <string_view>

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

  // Makes the file in folder dir for the target named base, with the
  // permission bits mode (less the umask): 0 or the error. Temp_Kind::Named
  // skips the file without a name.
  int Open(const std::string& dir, const std::string& base, unsigned mode, Temp_Kind kind);
  int Fd() const { return fd_; }

  // Puts the complete file in target's place: replacing what is there, or,
  // without replace, only where nothing is (EEXIST otherwise). 0 or the
  // error; after an error the file is still there to be discarded.
  int Put_In_Place(const std::string& target, bool replace);

  // Removes its name, if it has one, while it is still locked.
  void Discard();

 private:
  int Give_Name();

  std::string dir_;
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
