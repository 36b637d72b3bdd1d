/* Block CRC-32 agent, Blackfin.
 *
 * In:  P1 = CRC table (256 words), P0 = block start, P3 = block size in
 *      16-bit half-words, R3 = running CRC (0xFFFFFFFF)
 * Out: R3 = running CRC (not complemented)
 * A hardware loop over P3 half-words takes their two bytes in address
 * order; the big-endian variant differs only in the units at offsets 16 and
 * 34. The last instruction is the stop.
 * 52 bytes.
 */
        .text
        .globl  _flash_crc_agent_bfin
_flash_crc_agent_bfin:
        CC = P3 == 0;
        IF CC JUMP 2f;
        R6 = 255 (Z);
        LSETUP (1f, 3f) LC0 = P3;
1:      R0 = W[P0++] (Z);
        R1 = R0;
.ifdef BIG_ENDIAN_VARIANT
        R1 >>= 8;
.else
        NOP;
.endif
        R1 = R1 ^ R3;
        R1 = R1 & R6;
        P2 = R1;
        P2 = P1 + (P2 << 2);
        R2 = [P2];
        R3 >>= 8;
        R3 = R3 ^ R2;
        R1 = R0;
.ifdef BIG_ENDIAN_VARIANT
        NOP;
.else
        R1 >>= 8;
.endif
        R1 = R1 ^ R3;
        R1 = R1 & R6;
        P2 = R1;
        P2 = P1 + (P2 << 2);
        R2 = [P2];
        R3 >>= 8;
3:      R3 = R3 ^ R2;
2:      NOP;                            /* stop */
