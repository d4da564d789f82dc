// The vantrel program: the window's start-up, then the program's end.
#include "app/Startup.h"

int main(int argc, char** argv) {
    return vantrel::EndVantrel(vantrel::RunVantrel(argc, argv));
}
