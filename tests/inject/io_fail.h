// SPDX-License-Identifier: Apache-2.0
// Input/output failure injection: the test program stands in for read,
// fsync, rename and fchown, so that the k-th call of one kind made while a
// failure is armed fails with a chosen errno. Calls are counted per kind
// only while armed; everything else passes straight through.
#ifndef TOLV_INJECT_IO_FAIL_H
#define TOLV_INJECT_IO_FAIL_H

namespace inject::io {

enum class Call {
    read,       // read(2) on a regular file
    fsync_file, // fsync(2) of anything but a directory
    fsync_dir,  // fsync(2) of a directory
    rename,
    fchown,
};

// Fails the k-th call of `which` (and, when `persistent`, every later one)
// with `err` while the Armed guard lives; k = 0 only counts.
class Armed {
  public:
    Armed(Call which, long k, int err, bool persistent = false);
    ~Armed();
    Armed(const Armed &) = delete;
    Armed &operator=(const Armed &) = delete;
    // Calls of the armed kind so far, and how many were failed.
    long calls() const;
    long failed() const;
};

} // namespace inject::io

#endif
