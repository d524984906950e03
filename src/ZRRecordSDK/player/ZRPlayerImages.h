#pragma once
// Registers the player's images with the library's image lookup (once; any thread).
void zrLoadPlayerImages();
