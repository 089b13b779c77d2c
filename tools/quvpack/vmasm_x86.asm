; Restores relative call targets (E8 xx xx xx xx) that the x86 transform made absolute: the same work as the
; module's built-in x86 filter, as a program for the filter machine.
; In: R4 = block length, R6 = the block's position in the file. The block is at offset 0 and is changed in place.
.transform x86
        cmp   r4, 0x3C000
        jae   done                ; too long for the machine: leave the block alone
        cmp   r4, 5
        jb    done                ; 4 bytes or fewer hold no call
        mov   r5, r4
        sub   r5, 4               ; r5: scan limit (the last opcode position + 1)
        mov   r0, 0               ; r0: position
scan:   cmp   r0, r5
        jae   done
        movzx r1, [r0]
        inc   r0
        cmp   r1, 0xE8
        jnz   scan
        mov   r2, r0
        add   r2, r6              ; r2: position of the operand in the file
        mov   r3, [r0]            ; r3: stored target
        test  r3, r3
        js    negative
        cmp   r3, 0x1000000
        jae   next                ; 16 MiB and above: not converted
        sub   r3, r2              ; absolute -> relative
        mov   [r0], r3
        jmp   next
negative:
        add   r2, r3              ; a negative target is restored when it points into the file
        js    next
        add   r3, 0x1000000
        mov   [r0], r3
next:   add   r0, 4
        jmp   scan
done:   ret
