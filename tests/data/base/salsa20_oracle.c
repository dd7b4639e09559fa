/* Writes salsa20_oracle.txt with libsodium's Salsa20/20 (crypto_stream_salsa20_xor and
 * crypto_core_salsa20). Build: cc salsa20_oracle.c -lsodium -o /tmp/salsa20_oracle
 * Lines: "stream <key hex> <nonce hex> <length> <key stream hex>" and
 *        "core <input hex> <output hex>". */
#include <sodium.h>
#include <stdio.h>
#include <string.h>

static void hex(FILE* f, const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; i++) fprintf(f, "%02x", p[i]);
}

int main(void) {
  if (sodium_init() < 0) return 1;
  FILE* f = fopen("salsa20_oracle.txt", "w");
  if (!f) return 1;
  const size_t lengths[] = {1, 63, 64, 65, 200};
  for (int c = 0; c < 3; c++) {
    unsigned char key[32], nonce[8];
    for (int i = 0; i < 32; i++) key[i] = (unsigned char)(c == 0 ? 0 : i * 13 + c);
    for (int i = 0; i < 8; i++) nonce[i] = (unsigned char)(c == 0 ? 0 : 0xe8 - i * 5 * c);
    for (size_t l = 0; l < sizeof lengths / sizeof lengths[0]; l++) {
      unsigned char zero[200] = {0}, out[200];
      crypto_stream_salsa20_xor(out, zero, lengths[l], nonce, key);
      fprintf(f, "stream ");
      hex(f, key, 32);
      fprintf(f, " ");
      hex(f, nonce, 8);
      fprintf(f, " %zu ", lengths[l]);
      hex(f, out, lengths[l]);
      fprintf(f, "\n");
    }
  }
  /* crypto_core_salsa20 takes the input as constant, key and 16-byte "in" (nonce and counter)
   * and returns the core of that 64-byte block. */
  unsigned char in16[16], key[32], k16[16] = "expand 32-byte k", out[64];
  for (int i = 0; i < 16; i++) in16[i] = (unsigned char)(i * 31 + 5);
  for (int i = 0; i < 32; i++) key[i] = (unsigned char)(255 - i * 3);
  crypto_core_salsa20(out, in16, key, k16);
  unsigned char block[64];
  const unsigned char* c = k16;
  memcpy(block + 0, c, 4);
  memcpy(block + 4, key, 16);
  memcpy(block + 20, c + 4, 4);
  memcpy(block + 24, in16, 16);
  memcpy(block + 40, c + 8, 4);
  memcpy(block + 44, key + 16, 16);
  memcpy(block + 60, c + 12, 4);
  fprintf(f, "core ");
  hex(f, block, 64);
  fprintf(f, " ");
  hex(f, out, 64);
  fprintf(f, "\n");
  fclose(f);
  return 0;
}
