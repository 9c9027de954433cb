// Build-time generator: writes dlib's frontal-face detector in its plain
// serialized form. The library reads that copy back in a few milliseconds,
// where the compressed copy built into dlib takes about a second of decoding
// in every process that looks for a face.
#include <dlib/image_processing/frontal_face_detector.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " <output file>\n";
        return 2;
    }
    const std::string target = argv[1];
    const std::string partial = target + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        dlib::serialize(dlib::get_frontal_face_detector(), out);
        out.flush();
        if (!out) {
            std::cerr << "cannot write " << partial << "\n";
            return 1;
        }
    }
    if (std::rename(partial.c_str(), target.c_str()) != 0) {
        std::cerr << "cannot rename " << partial << " to " << target << "\n";
        return 1;
    }
    return 0;
}
