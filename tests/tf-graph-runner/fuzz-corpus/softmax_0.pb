

xPlaceholder*
dtype0

outSoftmaxx"