/* The C part of the fixed package: the data file beside the program, and one simulated
   connection to a peer that echoes and answers small requests. */
#include <stdint.h>
#include <stdio.h>

intptr_t lire_taille(void) {
    FILE *f = fopen("data", "rb");
    if (!f) return -1;
    long n = -1;
    if (fseek(f, 0, SEEK_END) == 0) n = ftell(f);
    fclose(f);
    return n < 0 ? -1 : (intptr_t)n;
}

intptr_t lire_fichier(uint8_t *buf, intptr_t n) {
    FILE *f = fopen("data", "rb");
    if (!f) return -1;
    size_t got = n > 0 ? fread(buf, 1, (size_t)n, f) : 0;
    fclose(f);
    return (intptr_t)got == n ? 0 : -1;
}

intptr_t lire_somme(uint8_t *xs, intptr_t n) {
    intptr_t s = 0;
    for (intptr_t i = 0; i < n; i++) s += xs[i];
    return s;
}

/* One connection for the whole process; the fd arguments name it and are not looked at. */
static int net_ouvert;
static uint8_t net_tampon[8];
static int net_envoyes, net_lus;
static intptr_t net_total;

intptr_t net_joindre(void) {
    if (net_ouvert) return -1;
    net_ouvert = 1;
    net_envoyes = 0;
    net_lus = 0;
    return 0;
}

intptr_t net_verser(intptr_t fd, intptr_t b) {
    (void)fd;
    if (!net_ouvert || net_envoyes == 8) return -1;
    net_tampon[net_envoyes++] = (uint8_t)b;
    return 0;
}

intptr_t net_lire(intptr_t fd) {
    (void)fd;
    if (!net_ouvert || net_lus == net_envoyes) return -1;
    return net_tampon[net_lus++];
}

intptr_t net_double(intptr_t fd, intptr_t n) {
    (void)fd;
    return net_ouvert ? n + n : -1;
}

intptr_t net_somme(intptr_t fd, intptr_t a, intptr_t b) {
    (void)fd;
    return net_ouvert ? a + b : -1;
}

intptr_t net_compte(intptr_t fd, intptr_t x) {
    (void)fd;
    if (!net_ouvert) return -1;
    net_total += x;
    return net_total;
}

intptr_t net_cle(intptr_t fd, intptr_t k) {
    static const intptr_t table[8] = {-1, 21, 21, -1, -1, -1, -1, -1};
    (void)fd;
    if (!net_ouvert || k < 0 || k > 7) return -1;
    return table[k];
}
