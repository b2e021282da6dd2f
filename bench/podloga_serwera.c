/* The floor of the panel server: one thread accepting on 127.0.0.1, reading each request up to
 * the end of its head and answering the same bytes to every one (given in a file: the program's
 * own answer), then closing, as the program does for an HTTP/1.0 request. Prints one line once
 * it listens.
 *
 *   podloga_serwera PORT ANSWER_FILE
 */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static char* wczytaj(const char* sciezka, size_t* dlugosc) {
    FILE* f = fopen(sciezka, "rb");
    if (!f) return NULL;
    size_t pojemnosc = 4096, n = 0;
    char* b = malloc(pojemnosc);
    size_t r;
    while (b && (r = fread(b + n, 1, pojemnosc - n, f)) > 0) {
        n += r;
        if (n == pojemnosc) b = realloc(b, pojemnosc *= 2);
    }
    fclose(f);
    *dlugosc = n;
    return b;
}

/* Reads until the blank line ending the head (or the peer stops sending); 0 when it came. */
static int czytaj_naglowek(int k) {
    char b[8192];
    size_t n = 0;
    for (;;) {
        ssize_t r = read(k, b + n, sizeof b - n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return -1;
        n += (size_t)r;
        for (size_t i = n - (size_t)r >= 3 ? n - (size_t)r - 3 : 0; i + 3 < n; ++i)
            if (memcmp(b + i, "\r\n\r\n", 4) == 0) return 0;
        if (n == sizeof b) return -1; /* a head longer than this is not the benchmark's */
    }
}

static void pisz(int k, const char* b, size_t n) {
    while (n > 0) {
        ssize_t w = write(k, b, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        b += w;
        n -= (size_t)w;
    }
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s PORT ANSWER_FILE\n", argv[0]);
        return 2;
    }
    size_t dlugosc = 0;
    char* odpowiedz = wczytaj(argv[2], &dlugosc);
    if (!odpowiedz || dlugosc == 0) {
        fprintf(stderr, "cannot read %s\n", argv[2]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    int g = socket(AF_INET, SOCK_STREAM, 0);
    int jeden = 1;
    setsockopt(g, SOL_SOCKET, SO_REUSEADDR, &jeden, sizeof jeden);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((unsigned short)atoi(argv[1]));
    /* The program's listen queue, so both meet a burst alike. */
    if (bind(g, (struct sockaddr*)&a, sizeof a) != 0 || listen(g, 1024) != 0) {
        perror("bind");
        return 1;
    }
    printf("listening on 127.0.0.1:%s\n", argv[1]);
    fflush(stdout);
    for (;;) {
        int k = accept(g, NULL, NULL);
        if (k < 0) continue;
        if (czytaj_naglowek(k) == 0) pisz(k, odpowiedz, dlugosc);
        close(k);
    }
}
