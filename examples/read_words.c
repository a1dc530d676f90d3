/*
 * read_words.c: a program that is not a SCADA host reads registers of a
 * Kaltry controller through the client API (kaltry/client.h).
 *
 *   read_words DEVICE [BAUD]
 *
 * Reads D100 and D101 of station 1 on DEVICE (default 9600 baud) and prints
 * them. Exit status: 0 read, 1 it failed (the status says why).
 *
 * Build from an installed prefix:
 *   cc read_words.c $(pkg-config --cflags --libs kaltry) -o read_words
 * or with CMake: find_package(kaltry) and target_link_libraries(... kaltry::client).
 */
#include <stdio.h>
#include <stdlib.h>

#include "kaltry/client.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: read_words DEVICE [BAUD]\n");
        return 1;
    }
    long baud = argc > 2 ? strtol(argv[2], NULL, 10) : 9600;

    kaltry_line* line = NULL;
    uint16_t values[2];
    int status = kaltry_open(argv[1], baud, 1000, &line);
    if (status == 0) status = kaltry_read_words(line, 1, 100, 2, values);
    kaltry_close(line);

    if (status != 0) {
        fprintf(stderr, "read_words: D100 2 on %s: %s\n", argv[1], kaltry_status_text(status));
        return 1;
    }
    printf("D100 = %u\nD101 = %u\n", values[0], values[1]);
    return 0;
}
