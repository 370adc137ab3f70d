// What Sleuth Kit's icat prints for each of many files of one image, from
// one process: the image and its file system are opened once, and each file
// is read by the library's own icat routine, so the bytes are the ones the
// icat command would print. Checks that read hundreds of files of an image
// spent most of their time starting icat once per file.
//
//   sleuthkit_cat IMAGE OUTDIR INODE...
//
// OUTDIR/<n> receives what icat IMAGE <n-th INODE> prints (INODE as icat
// takes it, "64" or "4-128-1"), even when the read stops part way, as icat's
// output does. Exit 1 when the image or its file system cannot be opened,
// 2 on a bad argument.
#include <fcntl.h>
#include <tsk/libtsk.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// Runs icat's routine for `inode` with the standard output sent to `path`.
bool CatInto(TSK_FS_INFO* fs, const char* inode, const std::string& path) {
    TSK_INUM_T inum = 0;
    TSK_FS_ATTR_TYPE_ENUM type = TSK_FS_ATTR_TYPE_DEFAULT;
    uint8_t typeUsed = 0;
    uint16_t id = 0;
    uint8_t idUsed = 0;
    if (tsk_fs_parse_inum(inode, &inum, &type, &typeUsed, &id, &idUsed) != 0) {
        std::fprintf(stderr, "not an inode: %s\n", inode);
        return false;
    }
    const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        std::perror(path.c_str());
        return false;
    }
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(out, STDOUT_FILENO);
    close(out);
    if (tsk_fs_icat(fs, inum, type, typeUsed, id, idUsed, TSK_FS_FILE_WALK_FLAG_NONE) != 0) {
        tsk_error_print(stderr);
        tsk_error_reset();
    }
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    return true;
}

}  // namespace

// Sleuth Kit and the image-format libraries it probes keep some of what
// they allocate until exit; those are not ours to report. (The sanitizer
// build calls this at exit; elsewhere nothing does.)
extern "C" int __lsan_is_turned_off() {
    return 1;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: sleuthkit_cat IMAGE OUTDIR INODE...\n");
        return 2;
    }
    TSK_IMG_INFO* img = tsk_img_open_sing(argv[1], TSK_IMG_TYPE_DETECT, 0);
    if (img == nullptr) {
        tsk_error_print(stderr);
        return 1;
    }
    TSK_FS_INFO* fs = tsk_fs_open_img(img, 0, TSK_FS_TYPE_DETECT);
    if (fs == nullptr) {
        tsk_error_print(stderr);
        tsk_img_close(img);
        return 1;
    }
    int status = 0;
    for (int i = 3; i < argc; ++i)
        if (!CatInto(fs, argv[i], std::string(argv[2]) + "/" + std::to_string(i - 3)))
            status = 2;
    tsk_fs_close(fs);
    tsk_img_close(img);
    return status;
}
