# Block CRC-32 agent, MIPS32 (either byte order).
#
# In:  $1 (r1) = CRC table (256 words), $3 (r3) = running CRC (0xFFFFFFFF),
#      $4 (r4) = first word of the block, $5 (r5) = last word of the block;
#      the block is a positive multiple of 4 bytes
# Out: $3 = running CRC (not complemented)
# Reads the block a word at a time and takes its four bytes in address
# order; the big-endian variant differs only in the four extracting
# instructions at offsets 4, 36, 68 and 100. The last instruction is the
# stop.
# 144 bytes.

        .set    noreorder
        .set    noat
        .text
        .globl  flash_crc_agent_mips
flash_crc_agent_mips:

        .macro  crc_step shift
        srl     $2, $7, \shift
        xor     $2, $2, $3
        andi    $2, $2, 0xff
        sll     $2, $2, 2
        addu    $2, $2, $1
        lw      $2, 0($2)
        srl     $3, $3, 8
        xor     $3, $3, $2
        .endm

1:      lw      $7, 0($4)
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
        bne     $4, $5, 1b
        addiu   $4, $4, 4               # delay slot
        nop                             # stop
