#include "ui/entry.h"

int main(int argc, char** argv) { return vn::app::EntryMain(argc, argv); }
