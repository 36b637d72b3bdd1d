# Block CRC-32 agent, classic 32-bit PowerPC.
#
# In:  r1 = CRC table (256 words), r3 = running CRC (0xFFFFFFFF),
#      r4 = first word of the block, r5 = last word of the block
# Out: r3 = running CRC (not complemented)
# Reads the block a word at a time and takes its four bytes in address
# order; the word's byte order decides which byte is taken first, so the
# big-endian variant differs only in the four extracting instructions at
# offsets 4, 28, 52 and 76. The last instruction is the stop.
# 120 bytes; 6 instructions per byte plus 4 per word.

        .text
        .globl  flash_crc_agent_ppc
flash_crc_agent_ppc:

# One CRC step: r2 = the word shifted so that the byte is in bits 0-7.
        .macro  crc_step shift
        srwi    r2, r7, \shift
        xor     r2, r2, r3
        rlwinm  r2, r2, 2, 22, 29       # (byte ^ crc) & 0xFF, times 4
        lwzx    r2, r1, r2
        srwi    r3, r3, 8
        xor     r3, r3, r2
        .endm

1:      lwz     r7, 0(r4)
        .ifdef  BIG_ENDIAN_VARIANT
        crc_step 24
        crc_step 16
        crc_step 8
        crc_step 0
        .else
        crc_step 0
        crc_step 8
        crc_step 16
        crc_step 24
        .endif
        addi    r4, r4, 4
        cmplw   r4, r5
        ble     1b
        nop
        b       .                       # stop
