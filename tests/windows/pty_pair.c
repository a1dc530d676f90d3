/* pty_pair: two pseudo-terminals joined back to back, like a null-modem
   cable between two serial ports. Prints the two slave paths, one a line,
   then copies every character written on one side to the other until it is
   killed. With LINK_A=PATH and LINK_B=PATH in the environment it also makes
   those symbolic links to the slaves (for a Wine prefix's dosdevices).
   Linux only; a test tool for the Windows programs under Wine. */
#define _GNU_SOURCE /* ptsname_r, cfmakeraw */
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

static int OpenSide(char* path, size_t size, int* slave) {
    struct termios raw;
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, path, size) != 0) return -1;
    /* The slave stays open here, so that the master keeps working while no
       program has the slave open, and is set raw: no echo, no line editing. */
    *slave = open(path, O_RDWR | O_NOCTTY);
    if (*slave < 0 || tcgetattr(*slave, &raw) != 0) return -1;
    cfmakeraw(&raw);
    tcsetattr(*slave, TCSANOW, &raw);
    return master;
}

static void Link(const char* variable, const char* path) {
    const char* link = getenv(variable);
    if (link == NULL) return;
    unlink(link);
    if (symlink(path, link) != 0) perror(link);
}

int main(void) {
    char paths[2][128];
    int masters[2], slaves[2], i;
    for (i = 0; i < 2; ++i) {
        masters[i] = OpenSide(paths[i], sizeof paths[i], &slaves[i]);
        if (masters[i] < 0) {
            perror("pty_pair");
            return 3;
        }
    }
    Link("LINK_A", paths[0]);
    Link("LINK_B", paths[1]);
    printf("%s\n%s\n", paths[0], paths[1]);
    fflush(stdout);
    for (;;) {
        struct pollfd wait[2] = {{0, POLLIN, 0}, {0, POLLIN, 0}};
        wait[0].fd = masters[0], wait[1].fd = masters[1];
        if (poll(wait, 2, -1) < 0) return 3;
        for (i = 0; i < 2; ++i) {
            char buffer[512];
            ssize_t got;
            if ((wait[i].revents & POLLIN) == 0) continue;
            got = read(masters[i], buffer, sizeof buffer);
            if (got > 0 && write(masters[1 - i], buffer, (size_t)got) != got) return 3;
        }
    }
}
