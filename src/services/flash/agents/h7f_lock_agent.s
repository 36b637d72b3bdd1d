# H7F set-lock agent: writes one block-locking field of LMLR, SLMLR or HLR.
#
# In:  r3 = parameter block, r4 = lock space 0..6, r5 = new lock bits,
#      r6 = the register's unlock value
# Out: r3 = 0, 0x800 for a space outside 0..6, 0xB00 when the unlock value
#      did not make the register writable.
#
# space  register  field mask   shift
#   0    LMLR      0x00100000   20     shadow row
#   1    SLMLR     0x00100000   20
#   2    LMLR      0x0000FFFF    0     low space
#   3    SLMLR     0x0000FFFF    0
#   4    LMLR      0x000F0000   16     mid space
#   5    SLMLR     0x000F0000   16
#   6    HLR       0x0FFFFFFF    0     high space
# Image 256 bytes, stop word at 236, own frame 16 bytes.

        .include "h7f_agent.inc"

        .set FRAME, 16

        .text
        .globl  h7f_lock_agent
h7f_lock_agent:
        stwu    r1, -FRAME(r1)
        mr      r12, r3                 # r12 = parameter block
        li      r3, 0x800
        cmplwi  r4, 6                   # unsigned: a negative space is refused too
        bgt     done
        lwz     r9, P_REGS(r12)

        # r10 = register address, r11 = field mask, r8 = shift
        cmplwi  r4, 6
        bne     1f
        addi    r10, r9, HLR
        lis     r11, 0x1000
        addi    r11, r11, -1            # 0x0FFFFFFF
        li      r8, 0
        b       4f
1:      andi.   r0, r4, 1
        addi    r10, r9, LMLR
        beq     2f
        addi    r10, r9, SLMLR
2:      srwi    r0, r4, 1               # 0 shadow, 1 low, 2 mid
        cmplwi  r0, 1
        lis     r11, 0x0010             # 0x00100000
        li      r8, 20
        blt     4f
        li      r11, 0
        ori     r11, r11, 0xFFFF        # 0x0000FFFF
        li      r8, 0
        beq     4f
        lis     r11, 0x000F             # 0x000F0000
        li      r8, 16
4:
        # Bit 31 clear: the lock fields are read-only until the register's
        # unlock value has been written to it.
        lwz     r7, 0(r10)
        andis.  r0, r7, 0x8000
        bne     5f
        stw     r6, 0(r10)
        lwz     r7, 0(r10)
        andis.  r0, r7, 0x8000
        li      r3, 0xB00
        beq     done
5:
        andc    r0, r7, r11             # field cleared
        stw     r0, 0(r10)
        lwz     r7, 0(r10)
        andc    r7, r7, r11
        slw     r0, r5, r8
        and     r0, r0, r11
        or      r7, r7, r0              # field set to the new bits
        stw     r7, 0(r10)
        li      r3, 0

done:
        addi    r1, r1, FRAME
        agent_tail h7f_lock_agent, 236, r12, "h7f-lock-v01"
