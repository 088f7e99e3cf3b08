#pragma once
// A scene that uses every kind of display object, for looking at the renderer
// and for the frame benchmark's pictures.
#include <string>

namespace testscene {

// Writes "checker.png" (64 x 64), "gradient.png" (128 x 128) and "figure.png"
// (200 x 320, mostly clear) into dir.
bool writePictures(const std::string& dir);

// Builds the scene into the stage root; pictures come from the resource folder.
void build();

}  // namespace testscene
