

xPlaceholder*
dtype0
L
outAvgPoolx*
strides
*
ksize
*
paddingSAME"